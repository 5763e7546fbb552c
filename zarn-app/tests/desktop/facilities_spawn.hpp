#pragma once
// Runs this test executable again as a second process ("helper mode"): the
// environment variable ZARN_FACILITIES_HELPER carries the mode, and a static
// initialiser in the test file runs the helper and exits before GoogleTest
// starts.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "zarn/control/wide.hpp"
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "desktop/facilities/single_instance.hpp"
#include "platform/executable.hpp"

namespace zarn::test {

inline constexpr const char* kHelperVariable = "ZARN_FACILITIES_HELPER";

struct Child {
#ifdef _WIN32
  HANDLE process = nullptr;
#else
  pid_t pid = -1;
  int stdin_fd = -1;  // write end of the child's standard input, when asked for
#endif
};

#ifdef _WIN32
inline std::wstring quote_arg(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}
#endif

// Starts this executable in helper `mode` with `args` after the program path,
// in `cwd`. `wrapper` goes before the program (e.g. setpriv and its options).
inline Child start_helper(const std::string& mode, const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const std::vector<std::string>& wrapper = {}, bool pipe_stdin = false) {
  auto exe = platform::current_executable().value();
  Child child;
#ifdef _WIN32
  (void)wrapper;
  (void)pipe_stdin;
  std::wstring cmd = quote_arg(exe.wstring());
  for (const auto& a : args) cmd += L" " + quote_arg(control::to_wide(a));
  ::SetEnvironmentVariableW(L"ZARN_FACILITIES_HELPER", control::to_wide(mode).c_str());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  BOOL ok = ::CreateProcessW(exe.wstring().c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd.wstring().c_str(),
                             &si, &pi);
  ::SetEnvironmentVariableW(L"ZARN_FACILITIES_HELPER", nullptr);
  if (ok) {
    ::CloseHandle(pi.hThread);
    child.process = pi.hProcess;
  }
#else
  std::vector<std::string> argv_text = wrapper;
  argv_text.push_back(exe.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kHelperVariable) + "=" + mode);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  int fds[2] = {-1, -1};
  if (pipe_stdin && ::pipe(fds) == 0) {
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
  }
  pid_t pid = -1;
  const char* program = wrapper.empty() ? argv[0] : wrapper[0].c_str();
  if (posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data()) == 0) child.pid = pid;
  posix_spawn_file_actions_destroy(&actions);
  if (fds[0] >= 0) ::close(fds[0]);
  child.stdin_fd = fds[1];
#endif
  return child;
}

// Waits for the child and gives its exit code (-1 when it could not run).
inline int wait_helper(Child& child) {
#ifdef _WIN32
  if (child.process == nullptr) return -1;
  ::WaitForSingleObject(child.process, 60000);
  DWORD code = 0;
  ::GetExitCodeProcess(child.process, &code);
  ::CloseHandle(child.process);
  child.process = nullptr;
  return static_cast<int>(code);
#else
  if (child.stdin_fd >= 0) {
    ::close(child.stdin_fd);
    child.stdin_fd = -1;
  }
  if (child.pid < 0) return -1;
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  child.pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

inline int run_helper(const std::string& mode, const std::vector<std::string>& args, const std::filesystem::path& cwd,
                      const std::vector<std::string>& wrapper = {}) {
  auto child = start_helper(mode, args, cwd, wrapper);
  return wait_helper(child);
}

}  // namespace zarn::test
