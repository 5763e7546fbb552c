#pragma once
// UTF-8 validation: the engine's lines and the settings file must be UTF-8.
// Refused: stray continuation bytes, overlong forms, surrogates (U+D800 to
// U+DFFF), values above U+10FFFF, the bytes C0, C1 and F5 to FF, and
// sequences cut short.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

// The offset at which the first invalid sequence begins, or nothing when the
// whole text is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// The length (1 to 4) of the valid sequence at the start of `text`, or 0 when
// it does not start with one (or is empty).
std::size_t utf8_sequence_length(std::string_view text);

// Appends the UTF-8 bytes of code point `cp` (up to U+10FFFF). A surrogate
// code point gets the three bytes UTF-8 would give it (generalized UTF-8),
// which is how unpaired surrogates of Windows paths are kept.
void append_utf8(std::string& out, char32_t cp);

}  // namespace zarn
