/*
 * Turns a Windows error code into the system's message text as UTF-8, with trailing spaces, tabs
 * and line breaks trimmed.
 */
#include <windows.h>

#include "zarn/error.hpp"
#include "zarn/control/wide.hpp"

namespace zarn {

std::string os_message(int code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::wstring text;
  // n counts the wide characters written without the terminator, so text holds exactly the
  // message.
  if (n != 0 && buf != nullptr) text.assign(buf, n);
  if (buf != nullptr) LocalFree(buf);
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\r' || text.back() == L'\n' || text.back() == L'\t')) {
    text.pop_back();
  }
  // Wine gives no text for codes it does not know.
  if (text.empty()) return "Unknown error";
  return control::to_utf8(text);
}

}  // namespace zarn
