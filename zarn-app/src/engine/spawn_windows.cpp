// Engine launch on Windows: CreateProcessW without a console window, the
// null device for standard input and output, daemon.log for standard error.
// Only these handles are inherited.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/launch.hpp"
#include "zarn/control/folders.hpp"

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
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A C library errno, not a Windows code: rendered in its own category.
  if (ec) return fail(Error::from(ec));

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle log;
  log.h = CreateFileW((dir / L"daemon.log").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log.h == INVALID_HANDLE_VALUE) return fail(Error::os(static_cast<int>(GetLastError())));
  Handle null;
  null.h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (null.h == INVALID_HANDLE_VALUE) return fail(Error::os(static_cast<int>(GetLastError())));

  // Hand the child exactly these two handles, not whatever else happens to
  // be inheritable in this process.
  HANDLE handles[] = {null.h, log.h};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  const bool have_list = InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                         UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                                   sizeof(handles), nullptr, nullptr);

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof(info);
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = null.h;
  info.StartupInfo.hStdOutput = null.h;
  info.StartupInfo.hStdError = log.h;
  DWORD flags = CREATE_NO_WINDOW;
  if (have_list) {
    info.lpAttributeList = list;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  const std::wstring app = engine.native();
  std::wstring command = L"\"" + app + L"\" daemon";
  PROCESS_INFORMATION process{};
  const BOOL ok = CreateProcessW(app.c_str(), command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                 &info.StartupInfo, &process);
  const DWORD code = ok ? 0 : GetLastError();
  if (have_list) DeleteProcThreadAttributeList(list);
  if (!ok) return fail("starting " + path_text(engine) + ": " + Error::os(static_cast<int>(code)).message());
  CloseHandle(process.hThread);
  // Kept only to tell whether the engine still runs.
  std::shared_ptr<void> handle(process.hProcess, CloseHandle);
  return EngineProcess(process.dwProcessId, [handle] { return WaitForSingleObject(handle.get(), 0) == WAIT_TIMEOUT; });
}

}  // namespace zarn::engine::detail
