#pragma once
// Starting the running program anew, for a restart (an update installed, the
// user's request).

#include <string>
#include <vector>

#include "zarn/error.hpp"

namespace zarn::platform {

// Starts the running executable again with `args` (args[0] is the program
// name the new process sees; the file is the running executable's own).
// POSIX: replaces this process, so it returns only with the reason it could
// not. Windows: starts the new process and returns; the caller then ends this
// one. Call once everything the new process will take over (the
// single-instance endpoint) is released.
Result<void> restart_program(const std::vector<std::string>& args);

}  // namespace zarn::platform
