/*
 * Holds the UTF-8 helpers: strict validation of one sequence, a scan for the first invalid byte,
 * and encoding of a code point. utf8_sequence_length is the only validator; first_invalid_utf8
 * steps through text with it. append_utf8 writes the shortest encoding of whatever value it gets.
 */
#include "zarn/control/utf8.hpp"

namespace zarn {

std::size_t utf8_sequence_length(std::string_view text) {
  if (text.empty()) return 0;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t len;
  // The second byte's range narrows for E0, ED, F0 and F4: that is what
  // refuses overlongs, surrogates and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes 80..BF, the overlong leads C0 and C1, and F5..FF never start a sequence.
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid, e.g. E2 82 alone.
  if (text.size() < len) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  return len;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = utf8_sequence_length(text.substr(i));
    // Returns the index of the lead byte of the first bad sequence, e.g. 1 for "a" followed by a
    // lone 0xFF.
    if (len == 0) return i;
    i += len;
  }
  return std::nullopt;
}

// Surrogate values are encoded like any other value. to_utf8 relies on this for unpaired UTF-16
// units.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace zarn
