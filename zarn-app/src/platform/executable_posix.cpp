/*
 * Reads the path from the /proc/self/exe link and passes any filesystem error on as the failure.
 */
#include <system_error>

#include "platform/executable.hpp"

namespace zarn::platform {

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Error::from(ec));
  return p;
}

}  // namespace zarn::platform
