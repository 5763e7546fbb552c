#pragma once
// Starting a process on Windows that inherits nothing but its standard
// handles: without an explicit list, CreateProcessW with inheritance on hands
// the child every inheritable handle this process happens to hold at that
// moment (another launch's log file, for one).

#include <windows.h>

#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace zarn::platform {

struct StdHandles {
  HANDLE input, output, error;  // each inheritable
};

// CreateProcessW(application (may be null), command_line, ..., flags) with the
// child's standard handles set to `std` and only those inherited. The failure
// is GetLastError's code.
tl::expected<PROCESS_INFORMATION, DWORD> create_process(const wchar_t* application, std::wstring command_line,
                                                        const StdHandles& std, DWORD flags);

// A command line that hands `args` over unchanged, each as one argument.
std::wstring quote_command_line(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace zarn::platform
