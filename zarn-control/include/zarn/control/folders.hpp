#pragma once
// Where the program keeps its per-user files, and the name of the engine's
// control pipe. All three only compute: they read the environment at each
// call and create nothing on disk.
//
// Base folder: "LOCALAPPDATA" when set (an empty value is a base too: the
// folders are then relative). Otherwise, on Windows, the system's temporary
// folder; on Linux XDG_DATA_HOME (when absolute), else ~/.local/share — a
// per-user place, never a temporary folder shared with other users.

#include <filesystem>
#include <string>
#include <string_view>

#include "zarn/error.hpp"

namespace zarn::control {

// The per-user data folder: "com.vantolquesmire.zarn" inside the base folder.
std::filesystem::path data_dir();
// Its subfolder "diag".
std::filesystem::path diag_dir();
// "\\.\pipe\zarn-control-" and the first 32 hex digits of BLAKE3 over the
// data folder's path as (generalized) UTF-8. On Linux the transport uses it
// without the "\\.\pipe\" prefix as the name of a socket file (socket_path).
std::string control_pipe_name();

#ifndef _WIN32
// Where our local socket `name` lives: a file in the user's private runtime
// folder, so that no other user can take the name first. That folder is
// $XDG_RUNTIME_DIR when it is a folder of ours with mode 0700; otherwise
// "zarn-<uid>" in the temporary folder ($TMPDIR when absolute, else /tmp),
// created with mode 0700 when missing and refused (permission_denied) when it
// is anything but a folder of ours with mode 0700. A folder whose path leaves
// too little room for the name in a socket address (107 bytes) is passed
// over. Unlike the functions above this one may create that folder.
Result<std::filesystem::path> socket_path(std::string_view name);
#endif

#ifdef _WIN32
namespace detail {
// The shape of GetTempPathW and GetTempPath2W.
using TempPathFn = unsigned long (*)(unsigned long, wchar_t*);
// Finds GetTempPath2W, or gives nullptr where the system lacks it (Wine);
// GetTempPathW is used then. The default asks kernel32 at run time.
using TempPath2Lookup = TempPathFn (*)();
// Replaces the lookup (tests); nullptr restores the default.
void set_temp_path2_lookup(TempPath2Lookup lookup);
}  // namespace detail
#endif

}  // namespace zarn::control
