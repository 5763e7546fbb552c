#pragma once
// Conversions between UTF-16 (Windows OS strings, which may hold unpaired
// surrogates) and generalized UTF-8 (WTF-8): an unpaired surrogate becomes the
// three bytes UTF-8 would give its code point, so nothing is lost either way.

#include <string>
#include <string_view>

namespace zarn::control {

std::string to_utf8(std::wstring_view wide);
std::u16string to_utf16(std::string_view wtf8);
std::string to_utf8(std::u16string_view wide);

#ifdef _WIN32
std::wstring to_wide(std::string_view wtf8);
#endif

}  // namespace zarn::control
