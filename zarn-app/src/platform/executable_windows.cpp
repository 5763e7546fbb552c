#include <windows.h>

#include <string>

#include "platform/executable.hpp"

namespace zarn::platform {

Result<std::filesystem::path> current_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail(Error::os(static_cast<int>(GetLastError())));
    // A full buffer means the path was cut short: try again with more room.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace zarn::platform
