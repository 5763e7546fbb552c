/*
 * Restarts on Windows by starting the running executable again and returning. args[0] is quoted as
 * the name the new process sees, and each later argument is quoted separately.
 */
#include "platform/restart.hpp"

#include <windows.h>

#include "platform/executable.hpp"
#include "platform/process_windows.hpp"
#include "zarn/control/wide.hpp"

namespace zarn::platform {

Result<void> restart_program(const std::vector<std::string>& args) {
  if (args.empty()) return fail("no program name to restart with");
  auto exe = current_executable();
  if (!exe) return tl::unexpected(exe.error());
  std::vector<std::wstring> rest;
  for (std::size_t i = 1; i < args.size(); ++i) rest.push_back(control::to_wide(args[i]));
  std::wstring line = quote_command_line(control::to_wide(args.front()), rest);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Inheritance is off, so the new process gets none of our handles.
  if (!CreateProcessW(exe->c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return tl::unexpected(Error::os(static_cast<int>(GetLastError())));
  // Neither handle is needed here, and closing them leaves the new process running on its own.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace zarn::platform
