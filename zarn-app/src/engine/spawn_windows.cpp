// Engine launch on Windows: CreateProcessW without a console window, the
// null device for standard input and output, daemon.log for standard error.
// Only these handles are inherited. A process found again by its identity is
// held through a handle, as a started one is.

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "engine/launch.hpp"
#include "platform/process_windows.hpp"
#include "zarn/control/folders.hpp"
#include "zarn/files.hpp"

namespace zarn::engine {

namespace {

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
};

// When the process started (ProcessIdentity::started): its creation time.
std::optional<std::string> start_mark(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return std::to_string((static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
}

// The process behind `handle`, which it keeps open: that keeps the id from
// going to another process meanwhile.
EngineProcess held_process(DWORD pid, HANDLE handle, std::optional<ProcessIdentity> identity) {
  std::shared_ptr<void> held(handle, CloseHandle);
  auto running = [held] { return WaitForSingleObject(held.get(), 0) == WAIT_TIMEOUT; };
  auto end = [held, running]() -> Result<void> {
    if (TerminateProcess(held.get(), 1)) return {};
    const DWORD err = GetLastError();
    if (!running()) return {};
    return fail(Error::os(static_cast<int>(err)));
  };
  return EngineProcess(pid, running, end, std::move(identity));
}

}  // namespace

std::optional<EngineProcess> find_process(const ProcessIdentity& identity) {
  const auto pid = static_cast<DWORD>(identity.pid);
  if (pid != identity.pid) return std::nullopt;
  HANDLE handle = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (handle == nullptr) return std::nullopt;
  if (start_mark(handle) != identity.started || WaitForSingleObject(handle, 0) != WAIT_TIMEOUT) {
    CloseHandle(handle);
    return std::nullopt;
  }
  return held_process(pid, handle, identity);
}

namespace detail {

Result<EngineProcess> start_engine_process(const std::filesystem::path& engine) {
  const auto dir = control::data_dir();
  if (auto made = files::create_folders(dir); !made) return fail(made.error());

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle log;
  log.h = CreateFileW((dir / L"daemon.log").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log.h == INVALID_HANDLE_VALUE) return fail(Error::os(static_cast<int>(GetLastError())));
  Handle null;
  null.h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (null.h == INVALID_HANDLE_VALUE) return fail(Error::os(static_cast<int>(GetLastError())));

  const std::wstring app = engine.native();
  auto started = platform::create_process(app.c_str(), L"\"" + app + L"\" daemon", {null.h, null.h, log.h},
                                          CREATE_NO_WINDOW);
  if (!started) return fail("starting " + path_text(engine) + ": " + Error::os(static_cast<int>(started.error())).message());
  const PROCESS_INFORMATION process = *started;
  CloseHandle(process.hThread);
  std::optional<ProcessIdentity> identity;
  if (auto mark = start_mark(process.hProcess)) identity = ProcessIdentity{process.dwProcessId, std::move(*mark)};
  return held_process(process.dwProcessId, process.hProcess, std::move(identity));
}

}  // namespace detail

}  // namespace zarn::engine
