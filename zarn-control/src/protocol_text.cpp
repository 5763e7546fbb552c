#include "protocol_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "zarn/control/utf8.hpp"

namespace zarn::control::detail {

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string out;
  // The sign comes from signbit, so -0.0 keeps its minus. Everything below works on the magnitude.
  if (std::signbit(d)) out += '-';
  d = std::fabs(d);
  if (d == 0) return out + "0.0";

  // Shortest round-trip digits and the decimal exponent of the first one.
  char buf[64];
  // Scientific format with no precision gives the shortest digits that read back to the same
  // value, e.g. 1234.5 becomes "1.2345e+03".
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  // atoi accepts the exponent's leading '+' or '-', so "e+03" gives 3.
  int exp10 = std::atoi(std::string(sci.substr(e_at + 1)).c_str());

  const int len = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // digits before the decimal point
  const int k = kk - len;    // value = digits x 10^k
  // Example 1500: digits "15", exp10 3, kk 4, k 2, giving "15", "00" and ".0", that is "1500.0".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (len > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

namespace {

struct Range {
  std::uint32_t lo, hi;
};

// Characters shown escaped: controls, separators other than the space,
// invisible format characters, private use, noncharacters, and the common
// combining marks (which would otherwise join the quote before them).
constexpr Range kEscaped[] = {
    {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0300, 0x036F},   {0x0483, 0x0489},
    {0x0591, 0x05BD},   {0x0600, 0x0605},   {0x0610, 0x061A},   {0x061C, 0x061C},   {0x064B, 0x065F},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
    {0x20D0, 0x20F0},   {0x3000, 0x3000},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}, {0xE0100, 0xE01EF}, {0xF0000, 0x10FFFF},
};

bool shown_escaped(std::uint32_t cp) {
  if ((cp & 0xFFFE) == 0xFFFE) return true;  // noncharacters at the end of each plane
  // Both ends of each range are inclusive. The table is scanned in order on every call.
  for (const Range& r : kEscaped)
    if (cp >= r.lo && cp <= r.hi) return true;
  return false;
}

// Builds the code point from a sequence whose length utf8_sequence_length has already checked; it
// checks nothing itself. Example C3 A9: (0x03 << 6) | 0x29 = 0xE9.
std::uint32_t decode(std::string_view s, std::size_t len) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

void append_hex_escape(std::string& out, std::uint32_t cp) {
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[8];
  int n = 0;
  do {
    digits[n++] = kHex[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  while (n > 0) out += digits[--n];
  out += '}';
}

}  // namespace

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // Printable ASCII other than the quote and the backslash is copied unchanged.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\0': out += "\\0"; ++i; continue;
      default: break;
    }
    std::size_t len = utf8_sequence_length(s.substr(i));
    if (len == 0) {
      // Not UTF-8 (the decoder never makes such text): shown as the
      // replacement character.
      out += "\xEF\xBF\xBD";
      // Only one byte is consumed, so a broken sequence yields one replacement character per byte.
      ++i;
      continue;
    }
    std::uint32_t cp = decode(s.substr(i), len);
    // Escaped code points are written in hex; all others keep their original bytes.
    if (shown_escaped(cp))
      append_hex_escape(out, cp);
    else
      out.append(s.substr(i, len));
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace zarn::control::detail
