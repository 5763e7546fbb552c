#pragma once
// "settings.json" in the data folder: the one setting kept across runs, the
// upload limit per stream.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zarn/error.hpp"

namespace zarn::shell {

// The accepted range of a set limit, in bit/s (0.5 to 1000 Mbit/s).
inline constexpr std::uint64_t min_sharing_limit = 500'000;
inline constexpr std::uint64_t max_sharing_limit = 1'000'000'000;
constexpr bool sharing_limit_in_range(std::uint64_t bps) {
  return bps >= min_sharing_limit && bps <= max_sharing_limit;
}

struct Settings {
  std::optional<std::uint64_t> sharing_limit_bps;  // absent: automatic
};

// "settings.json" in the data folder; creates nothing.
std::filesystem::path settings_path();
// The stored limit when the file is usable and within range; else nothing.
std::optional<std::uint64_t> load_sharing_limit(const std::filesystem::path& path);
// The limit a file's bytes hold, by the same rules.
std::optional<std::uint64_t> parse_sharing_limit(std::string_view bytes);
// The file's three-line form.
std::string settings_text(const Settings& settings);
// Writes the file through "settings.json.tmp", renamed over the old one.
Result<void> save_settings(const Settings& settings, const std::filesystem::path& path);

}  // namespace zarn::shell
