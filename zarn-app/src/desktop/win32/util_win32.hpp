#pragma once
// Small helpers the Win32 toolkit's pieces share: text conversion, window
// classes, icons from RGBA pixels, and the logical ↔ physical conversion.

#include <windows.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::desktop::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// Registers a window class of this module once (later calls return the same
// atom); the class's window procedure is `proc`, its style `style`.
ATOM window_class(const wchar_t* name, WNDPROC proc, UINT style = 0);

// An icon from straight-alpha RGBA rows (top first); null when it cannot be
// made. The caller destroys it with DestroyIcon.
HICON icon_from_rgba(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height);

inline double scale_of(UINT dpi) { return dpi ? dpi / 96.0 : 1.0; }
inline int to_physical(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

// The HINSTANCE of the program.
HINSTANCE module();

}  // namespace zarn::desktop::win32
