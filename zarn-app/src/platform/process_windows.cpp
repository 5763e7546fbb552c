/*
 * Builds Windows command lines and starts processes that inherit only their three standard
 * handles. quote_command_line quotes the program name as is and escapes each argument with
 * append_quoted. create_process puts the de-duplicated standard handles in a
 * PROC_THREAD_ATTRIBUTE_HANDLE_LIST, passes it through STARTUPINFOEXW, and deletes the attribute
 * list on every path after it was initialised.
 */
#include "platform/process_windows.hpp"

#include <algorithm>
#include <vector>

namespace zarn::platform {

namespace {

// One argument as the C runtime splits command lines back into arguments.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  // A non-empty argument with no space, tab, newline, vertical tab or quote goes in bare; an empty
  // one becomes "".
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal except before a quote: two backslashes and then a quote become five
    // backslashes and the quote.
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

std::wstring quote_command_line(const std::wstring& program, const std::vector<std::wstring>& args) {
  // The program name is read up to its closing quote, without escapes.
  std::wstring line = L"\"" + program + L"\"";
  for (const auto& arg : args) {
    line += L' ';
    append_quoted(line, arg);
  }
  return line;
}


tl::expected<PROCESS_INFORMATION, DWORD> create_process(const wchar_t* application, std::wstring command_line,
                                                        const StdHandles& std, DWORD flags) {
  // The list may name each handle once.
  std::vector<HANDLE> handles = {std.input, std.output, std.error};
  std::sort(handles.begin(), handles.end());
  handles.erase(std::unique(handles.begin(), handles.end()), handles.end());

  SIZE_T size = 0;
  // This first call only reports the size needed for one attribute and is expected to fail.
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
  // GetLastError is read before DeleteProcThreadAttributeList can change it.
  const DWORD code = ok ? 0 : GetLastError();
  DeleteProcThreadAttributeList(list);
  if (!ok) return tl::unexpected(code);
  return process;
}

}  // namespace zarn::platform
