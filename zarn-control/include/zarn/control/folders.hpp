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
#include <optional>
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
// Where our local socket `name` lives: a file in a folder that no other user
// can create or enter first, so nobody else can take the name. In order:
//  - $XDG_RUNTIME_DIR when it is a folder of ours with mode 0700 and room for
//    the name in a socket address (107 bytes); when it is set but fails any
//    of these, one warning says why it was passed over;
//  - the data folder (under the user's home), created when missing, when the
//    name fits and only we may add files to it;
//  - otherwise a private folder of an unguessable name made in the temporary
//    folder ($TMPDIR when absolute, else /tmp) and recorded in the file
//    "socket-folder" of the data folder, so that every process of this user
//    and data folder finds the same one; made anew when the recorded one is
//    gone or no longer a private folder of ours.
// Unlike the functions above this one may create folders and that record.
// The record is read under a lock, which this call waits for.
Result<std::filesystem::path> socket_path(std::string_view name);
// The same without waiting: nothing while another process holds the
// record's lock (it holds it for a moment; ask again a little later).
Result<std::optional<std::filesystem::path>> try_socket_path(std::string_view name);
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
