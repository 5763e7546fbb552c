#pragma once
// Where the program keeps its per-user files, and the name of the engine's
// control pipe. All three only compute: they read the environment at each
// call and create nothing on disk.

#include <filesystem>
#include <string>

namespace zarn::control {

// The per-user data folder: "com.vantolquesmire.zarn" inside the base folder.
std::filesystem::path data_dir();
// Its subfolder "diag".
std::filesystem::path diag_dir();
// "\\.\pipe\zarn-control-" and the first 32 hex digits of BLAKE3(data_dir).
// On Linux the transport uses it without the "\\.\pipe\" prefix as the name
// of an abstract-namespace socket.
std::string control_pipe_name();

}  // namespace zarn::control
