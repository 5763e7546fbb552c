/*
 * Converts between UTF-16 wide strings and WTF-8, the UTF-8 superset that also carries unpaired
 * surrogates. encode joins each valid surrogate pair into one code point and passes everything
 * else, unpaired surrogates included, to append_utf8. to_utf16 reverses this, splitting code
 * points above U+FFFF into pairs; to_wide exists only on Windows.
 */
#include "zarn/control/wide.hpp"

#include "zarn/control/utf8.hpp"

namespace zarn::control {

namespace {

template <typename Units>
std::string encode(const Units& units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Read through char16_t, so each element is taken as one 16-bit unit.
    char32_t cp = static_cast<char16_t>(units[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size()) {
      char32_t lo = static_cast<char16_t>(units[i + 1]);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Example D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    append_utf8(out, cp);
  }
  return out;
}

}  // namespace

std::string to_utf8(std::wstring_view wide) { return encode(wide); }
std::string to_utf8(std::u16string_view wide) { return encode(wide); }

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char b = byte(i);
    char32_t cp;
    std::size_t len;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < s.size()) {
      cp = ((b & 0x1F) << 6) | (byte(i + 1) & 0x3F);
      len = 2;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < s.size()) {
      cp = ((b & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
      len = 3;
    } else if ((b & 0xF8) == 0xF0 && i + 3 < s.size()) {
      cp = ((b & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) | (byte(i + 3) & 0x3F);
      len = 4;
    } else {
      cp = 0xFFFD;  // not WTF-8; only malformed input reaches here
      len = 1;
    }
    i += len;
    // Example 0x1F600: subtracting 0x10000 leaves 0xF600, which gives the units D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

#ifdef _WIN32
std::wstring to_wide(std::string_view wtf8) {
  std::u16string u = to_utf16(wtf8);
  // Each 16-bit unit is widened into a wchar_t.
  return std::wstring(u.begin(), u.end());
}
#endif

}  // namespace zarn::control
