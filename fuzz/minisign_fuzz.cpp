// The minisign files: a signature file (any text, given as Base64 the way the
// manifest carries it) checked against the built-in public key never passes,
// since that key's secret half no longer exists; a public-key file is read
// without harm whatever it holds.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "desktop/updater/minisign.hpp"

namespace {

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn::desktop::updater;
  static const PublicKey key = *decode_public_key(ZARN_UPDATER_PUBKEY);
  static constexpr std::array<std::uint8_t, 7> kFile = {'r', 'e', 'l', 'e', 'a', 's', 'e'};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string encoded = base64(text);
  FUZZ_CHECK(!verify(kFile, encoded, key, "0.1.5"));
  (void)decode_public_key(encoded);
  return 0;
}
