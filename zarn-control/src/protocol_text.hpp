#pragma once
// Texts shared by the decoder's errors and the debug forms.

#include <string>
#include <string_view>

namespace zarn::control::detail {

// A double as error texts show it: the shortest digits that read back to the
// same value; plain decimals for magnitudes from 1e-5 up to 1e16 (integral
// values with ".0": 1.0, -0.0, 1000.0), otherwise mantissa and exponent
// (1e16, 1.5e-7).
std::string float_text(double d);

// A text in double quotes for diagnostics: \" \\ \t \r \n \0, and other
// control, format, separator and combining characters as \u{hex}.
std::string debug_quoted(std::string_view s);

}  // namespace zarn::control::detail
