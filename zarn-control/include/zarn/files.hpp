#pragma once
// The file steps the program takes on its own small files (settings, markers,
// desktop entries, a downloaded update), with the operating system's own
// errors ("<message> (os error N)").

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "zarn/error.hpp"

namespace zarn::files {

// Creates `folder` and every missing folder above it; an existing folder is
// no error.
Result<void> create_folders(const std::filesystem::path& folder);

// Anything at `path` (following links); false when it cannot be examined.
bool path_exists(const std::filesystem::path& path);

// The whole content of `file`, which must be a regular file (links are
// followed) of at most `max_bytes`. Anything else (a folder, a FIFO, a
// device, a larger file) is refused without reading it, and nothing waits
// for a writer.
Result<std::string> read_small_file(const std::filesystem::path& file, std::size_t max_bytes);

struct ReplaceOptions {
  // The bytes reach the disk before the rename, and the rename before return.
  bool durable = false;
  // POSIX: the file becomes rwxr-xr-x; otherwise rw-rw-rw- less the umask.
  bool executable = false;
  // A failed replacement leaves its temporary file as it was, with whatever
  // was written, instead of removing it.
  bool keep_temporary_on_failure = false;
};

// Replaces `target` with `bytes` at once: writes them to `temporary` (a path
// in the same folder) and renames it over `target`. Whatever is at
// `temporary` is removed first and the file is then created exclusively,
// never through a link, so a link left there cannot redirect the write. On
// failure `target` is untouched and the temporary file is removed, unless
// the options keep it.
Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                          std::string_view bytes, const ReplaceOptions& options = {});

}  // namespace zarn::files
