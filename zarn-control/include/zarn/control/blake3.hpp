#pragma once
// BLAKE3 in its plain hash mode (no key, no context string), 32 bytes of
// output. Used to derive the control pipe's name; not a streaming API.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarn::control {

using Blake3Digest = std::array<std::uint8_t, 32>;

Blake3Digest blake3(std::string_view bytes);

// The digest as 64 lowercase hexadecimal digits.
std::string to_hex(const Blake3Digest& digest);

}  // namespace zarn::control
