/*
 * Decodes Base64 four characters at a time. Each group's six-bit digits are packed into 24 bits,
 * which give three bytes, or one fewer for each "=" of padding.
 */
#include "desktop/updater/base64.hpp"

namespace zarn::desktop::updater {
namespace {

int digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // An empty text passes this check and gives no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    bool last = at + 4 == text.size();
    std::size_t padding = 0;
    // Padding is looked for only in the last group; an "=" anywhere else is no digit and fails the
    // decoding.
    if (last) padding = text[at + 3] == '=' ? (text[at + 2] == '=' ? 2 : 1) : 0;
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      // Padded places count as zero so the shifts still line up: "QQ==" gives the group 0x410000
      // and the single byte 0x41.
      int d = i < 4 - padding ? digit(text[at + i]) : 0;
      if (d < 0) return std::nullopt;
      group = group << 6 | static_cast<std::uint32_t>(d);
    }
    // Bits the padding leaves over must be zero, so each byte string has one
    // spelling.
    if ((padding == 1 && (group & 0xff)) || (padding == 2 && (group & 0xffff))) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

}  // namespace zarn::desktop::updater
