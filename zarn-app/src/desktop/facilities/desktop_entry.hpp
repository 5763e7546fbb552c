#pragma once
// Linux: desktop-entry files in the user's XDG folders.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zarn/error.hpp"

namespace zarn::desktop::xdg {

// The file name the facilities write, in applications/ and autostart/.
inline constexpr std::string_view kEntryFile = "com.vantolquesmire.zarn.desktop";

// $XDG_DATA_HOME, else ~/.local/share; $XDG_CONFIG_HOME, else ~/.config.
// A relative XDG_* value is ignored, as the base-directory rules say.
Result<std::filesystem::path> data_home();
Result<std::filesystem::path> config_home();

// The Exec value running `program` with `args`, by the desktop-entry rules:
// an argument that is empty or holds a reserved character is quoted and
// escaped (quoting, then the string escapes), so that a launcher hands back
// exactly these texts; the others stand as they are. Fails on control characters,
// which an Exec line cannot carry.
Result<std::string> exec_line(const std::vector<std::string>& program_and_args);

// The keys of the "[Desktop Entry]" group, values as written (not unescaped).
std::map<std::string, std::string> read_entry(std::string_view text);

// `mimeapps`, the text of a mimeapps.list, with `entry` as the default
// application of `mime_type`, the way `xdg-mime default` makes it: the
// type's key in the first "[Default Applications]" group is replaced, or
// added after that group's last line, or the group is added at the end.
// Every other line stays as it was.
std::string with_default_application(std::string_view mimeapps, std::string_view mime_type, std::string_view entry);

// Writes `content` to `path` through a temporary file and a rename, creating
// the folder; leaves an identical file untouched.
Result<void> write_file(const std::filesystem::path& path, const std::string& content);
// Removes `path`; a missing file is not an error.
Result<void> remove_file(const std::filesystem::path& path);
// The file's text; nothing when it does not exist.
Result<std::optional<std::string>> read_file(const std::filesystem::path& path);

}  // namespace zarn::desktop::xdg
