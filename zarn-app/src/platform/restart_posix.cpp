#include "platform/restart.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/environment.hpp"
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
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new program tunes its own environment as this one did.
  ChildEnvironment environment;
  ::execve(path.c_str(), argv.data(), environment.get());
  return tl::unexpected(Error::os(errno));
}

}  // namespace zarn::platform
