#pragma once
// Starting VLC media player for a stream and the file explorer for a folder.
// Both return once the process has started and never wait for it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace zarn::shell {

inline constexpr const char* vlc_missing_text = "VLC isn't installed. Copy the link to use another player.";

// Starts the player with `url` as its one argument.
tl::expected<void, std::string> open_in_vlc(const std::string& url);
// Starts the file explorer on `folder`; a thread of its own waits for it.
tl::expected<void, std::string> open_folder(const std::filesystem::path& folder);

#ifdef _WIN32
// The player under the Program Files folders, in the order "ProgramW6432",
// "ProgramFiles", "ProgramFiles(x86)"; nothing when none has it.
std::optional<std::filesystem::path> find_vlc();
#endif

}  // namespace zarn::shell
