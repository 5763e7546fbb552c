/*
 * Serves the page files packed into the program. `unpack` turns one packed stream into its bytes,
 * using zlib on Windows and Brotli elsewhere. `AssetProvider::get` finds a file by path, unpacks
 * it on every call and, for "text/html", attaches the policy that `policy_for` builds. That policy
 * combines every script file's hash with the inline hashes listed for the document, passed through
 * `with_hashes`.
 */
#include "desktop/config/assets.hpp"

#if defined(_WIN32)
#include <zlib.h>
#else
#include <brotli/decode.h>
#endif

namespace zarn::desktop::config {

#if defined(_WIN32)
Result<std::string> unpack(std::span<const unsigned char> packed) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return fail("out of memory");
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  int r;
  // Inflates in 16 KiB chunks and appends what each call produced. The loop stops at
  // `Z_STREAM_END` or at any error, including the `Z_BUF_ERROR` that truncated input yields once
  // no progress is possible.
  do {
    char buffer[16384];
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    r = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  } while (r == Z_OK);
  inflateEnd(&z);
  // Any end other than `Z_STREAM_END` counts as invalid data. The stream has already been freed on
  // both paths.
  if (r != Z_STREAM_END) return fail("an embedded file does not decompress", ErrorKind::invalid_data);
  return out;
}
#else
Result<std::string> unpack(std::span<const unsigned char> packed) {
  auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return fail("out of memory");
  std::string out;
  std::size_t avail_in = packed.size();
  const uint8_t* next_in = packed.data();
  BrotliDecoderResult r;
  do {
    char buffer[16384];
    std::size_t avail_out = sizeof buffer;
    auto* next_out = reinterpret_cast<uint8_t*>(buffer);
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(buffer, sizeof buffer - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return fail("an embedded file does not decompress", ErrorKind::invalid_data);
  return out;
}
#endif

std::string AssetProvider::policy_for(std::string_view path) const {
  // Starts from every script file's hash, so any HTML document may load any embedded script.
  std::vector<std::string_view> scripts(tables_.script_hashes.begin(), tables_.script_hashes.end());
  std::span<const std::string_view> styles;
  // Each entry matching `path` adds its scripts, but `styles` keeps only the last match's.
  for (const auto& doc : tables_.documents) {
    if (doc.path != path) continue;
    scripts.insert(scripts.end(), doc.scripts.begin(), doc.scripts.end());
    styles = doc.styles;
  }
  return to_string(with_hashes(policy_, scripts, styles));
}

Result<std::optional<Asset>> AssetProvider::get(std::string_view path) const {
  // An empty path and "/" both look up "/index.html".
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& a : tables_.assets) {
    if (a.path != path) continue;
    // Unpacked afresh on each request; nothing is cached.
    auto bytes = unpack(a.packed);
    if (!bytes) return tl::unexpected(bytes.error());
    Asset asset{std::move(*bytes), std::string(a.content_type), std::nullopt};
    if (a.content_type == "text/html") asset.csp = policy_for(a.path);
    return asset;
  }
  return std::optional<Asset>{};
}

}  // namespace zarn::desktop::config
