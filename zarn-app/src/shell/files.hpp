#pragma once
// The few file-system steps the shell takes, with the operating system's
// own errors ("<message> (os error N)").

#include <filesystem>
#include <string>
#include <string_view>

#include "zarn/error.hpp"

namespace zarn::shell {

// Creates `folder` and every missing folder above it; an existing folder is
// no error.
Result<void> create_folders(const std::filesystem::path& folder);
// The whole content of `file`.
Result<std::string> read_file(const std::filesystem::path& file);
// Creates or truncates `file` and writes `bytes`; with `flush`, waits until
// they are on the disk.
Result<void> write_file(const std::filesystem::path& file, std::string_view bytes, bool flush);
// Renames `from` to `to`, replacing an existing file at `to`.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Anything at `path` (following links); false when it cannot be examined.
bool path_exists(const std::filesystem::path& path);

}  // namespace zarn::shell
