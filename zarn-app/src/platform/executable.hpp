#pragma once
// The running executable's own path.

#include <filesystem>

#include "zarn/error.hpp"

namespace zarn::platform {

// The full path of the running executable; the system's error when it cannot
// be read.
Result<std::filesystem::path> current_executable();

}  // namespace zarn::platform
