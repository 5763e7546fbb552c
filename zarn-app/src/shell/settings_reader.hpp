#pragma once
// Reading the value that "settings.json" stores, strictly.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zarn::shell {

// The stored "sharing_limit_bps": nothing when the file is unusable, an empty
// inner value for null (or a missing key, or an empty array).
std::optional<std::optional<std::uint64_t>> read_stored_limit(std::string_view bytes);

}  // namespace zarn::shell
