#include "desktop/updater/minisign.hpp"

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <sodium.h>

namespace zarn::desktop::updater {
namespace {

constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSigBytes = 2 + 8 + 64;

void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();
  });
}

std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// The lines of a small text file; CR before LF is dropped, a final line
// break is optional.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string hex(std::span<const std::uint8_t> id) {
  // minisign shows key ids as the little-endian number in upper-case hex.
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    s += digits[*it >> 4];
    s += digits[*it & 15];
  }
  return s;
}

}  // namespace

Result<PublicKey> decode_public_key(std::string_view encoded) {
  init_sodium();
  auto bad = [](const std::string& why) {
    return fail("the updater's public key is unusable: " + why, ErrorKind::invalid_data);
  };
  auto file = base64(encoded);
  if (!file) return bad("not Base64");
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto ls = lines(text);
  if (ls.size() != 2 || ls[0].rfind("untrusted comment:", 0) != 0) return bad("not a minisign public-key file");
  auto raw = base64(ls[1]);
  if (!raw || raw->size() != kKeyBytes) return bad("the key line is malformed");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return bad("not an Ed25519 key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<void> verify(std::span<const std::uint8_t> data, std::string_view signature, const PublicKey& key,
                    const std::string& version) {
  init_sodium();
  auto bad = [](const std::string& why) {
    return fail("the update's signature is invalid: " + why, ErrorKind::invalid_data);
  };
  auto file = base64(signature);
  if (!file) return bad("not Base64");
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto ls = lines(text);
  static constexpr std::string_view kTrusted = "trusted comment: ";
  if (ls.size() != 4 || ls[0].rfind("untrusted comment:", 0) != 0 || ls[2].rfind(kTrusted, 0) != 0)
    return bad("not a minisign signature file");

  auto sig = base64(ls[1]);
  if (!sig || sig->size() != kSigBytes) return bad("the signature line is malformed");
  auto global = base64(ls[3]);
  if (!global || global->size() != crypto_sign_BYTES) return bad("the trusted comment's signature is malformed");

  // Legacy signatures ("Ed", over the whole file) are refused: releases are
  // signed prehashed, and one accepted form is less to get wrong.
  if ((*sig)[0] != 'E' || (*sig)[1] != 'D') return bad("not a prehashed Ed25519 signature");
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return bad("made with key " + hex({sig->data() + 2, 8}) + ", not with the updater's key " + hex(key.key_id));
  const std::uint8_t* sig_bytes = sig->data() + 10;

  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
  if (crypto_sign_verify_detached(sig_bytes, digest.data(), digest.size(), key.key.data()) != 0)
    return bad("it doesn't match the downloaded file");

  auto comment = ls[2].substr(kTrusted.size());
  std::vector<std::uint8_t> signed_comment(sig_bytes, sig_bytes + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
    return bad("the trusted comment has been altered");

  for (std::string_view rest = comment;;) {
    auto tab = rest.find('\t');
    auto field = rest.substr(0, tab);
    static constexpr std::string_view kVersion = "version:";
    if (field.rfind(kVersion, 0) == 0 && field.substr(kVersion.size()) != version)
      return bad("it is for version " + std::string(field.substr(kVersion.size())) + ", not " + version);
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  return {};
}

}  // namespace zarn::desktop::updater
