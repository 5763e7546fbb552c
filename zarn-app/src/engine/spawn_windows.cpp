// Engine launch on Windows: CreateProcessW without a console window, the
// null device for standard input and output, daemon.log for standard error.
// Only these handles are inherited.

#include <windows.h>

#include <memory>
#include <string>

#include "engine/launch.hpp"
#include "platform/process_windows.hpp"
#include "zarn/control/folders.hpp"
#include "zarn/files.hpp"

namespace zarn::engine::detail {

namespace {

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
};

}  // namespace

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
  // Kept to tell whether the engine still runs and to end it; the handle
  // keeps the id from going to another process meanwhile.
  std::shared_ptr<void> handle(process.hProcess, CloseHandle);
  auto running = [handle] { return WaitForSingleObject(handle.get(), 0) == WAIT_TIMEOUT; };
  auto end = [handle, running]() -> Result<void> {
    if (TerminateProcess(handle.get(), 1)) return {};
    const DWORD err = GetLastError();
    if (!running()) return {};
    return fail(Error::os(static_cast<int>(err)));
  };
  return EngineProcess(process.dwProcessId, running, end);
}

}  // namespace zarn::engine::detail
