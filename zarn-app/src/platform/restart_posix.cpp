#include "platform/restart.hpp"

#include "platform/process_posix.hpp"
#include "platform/executable.hpp"

namespace zarn::platform {

Result<void> restart_program(const std::vector<std::string>& args) {
  if (args.empty()) return fail("no program name to restart with");
  auto exe = current_executable();
  if (!exe) return tl::unexpected(exe.error());
  // An update replaces the file we run from: start the new one at that path.
  const std::string deleted = " (deleted)";
  std::string path = exe->native();
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  // The new program tunes its own environment as this one did.
  return tl::unexpected(Error::os(replace_program(path, args)));
}

}  // namespace zarn::platform
