#include "platform/process_windows.hpp"

#include <algorithm>
#include <vector>

namespace zarn::platform {

tl::expected<PROCESS_INFORMATION, DWORD> create_process(const wchar_t* application, std::wstring command_line,
                                                        const StdHandles& std, DWORD flags) {
  // The list may name each handle once.
  std::vector<HANDLE> handles = {std.input, std.output, std.error};
  std::sort(handles.begin(), handles.end());
  handles.erase(std::unique(handles.begin(), handles.end()), handles.end());

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return tl::unexpected(GetLastError());
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                 handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
    const DWORD code = GetLastError();
    DeleteProcThreadAttributeList(list);
    return tl::unexpected(code);
  }

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof(info);
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = std.input;
  info.StartupInfo.hStdOutput = std.output;
  info.StartupInfo.hStdError = std.error;
  info.lpAttributeList = list;
  PROCESS_INFORMATION process{};
  const BOOL ok = CreateProcessW(application, command_line.data(), nullptr, nullptr, TRUE,
                                 flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &info.StartupInfo, &process);
  const DWORD code = ok ? 0 : GetLastError();
  DeleteProcThreadAttributeList(list);
  if (!ok) return tl::unexpected(code);
  return process;
}

}  // namespace zarn::platform
