#pragma once
// Base64 as minisign writes it: the standard alphabet with "=" padding.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zarn::desktop::updater {

// The bytes of `text`; nothing unless it is whole Base64: a multiple of four
// characters, padding only at the end, and no stray bits in the last group.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace zarn::desktop::updater
