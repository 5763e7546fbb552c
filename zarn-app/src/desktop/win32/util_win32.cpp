/*
 * Holds the helpers the Win32 pieces share: UTF-8 and UTF-16 conversion, window class registration
 * that returns an existing class, and building an HICON from RGBA pixels with a matching
 * transparency mask.
 */
#include "desktop/win32/util_win32.hpp"

namespace zarn::desktop::win32 {

std::wstring widen(std::string_view utf8) {
  // Empty input returns early. Each conversion first asks for the output length, then converts
  // into a buffer of exactly that size.
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

HINSTANCE module() { return GetModuleHandleW(nullptr); }

ATOM window_class(const wchar_t* name, WNDPROC proc, UINT style) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // A class already registered under this name keeps its first procedure and style; its atom is
  // returned and proc is ignored.
  if (ATOM existing = static_cast<ATOM>(GetClassInfoExW(module(), name, &wc))) return existing;
  wc = WNDCLASSEXW{};
  wc.cbSize = sizeof wc;
  wc.style = style;
  wc.lpfnWndProc = proc;
  wc.hInstance = module();
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = name;
  return RegisterClassExW(&wc);
}

HICON icon_from_rgba(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || rgba.size() != std::size_t(width) * height * 4) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(width);
  header.bV5Height = -static_cast<LONG>(height);  // rows from the top
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  // With these masks each pixel sits in memory as blue, green, red, alpha, which is why the loop
  // below swaps red and blue.
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
    out[i * 4 + 0] = rgba[i * 4 + 2];
    out[i * 4 + 1] = rgba[i * 4 + 1];
    out[i * 4 + 2] = rgba[i * 4 + 0];
    out[i * 4 + 3] = rgba[i * 4 + 3];
  }
  // The mask, for whatever draws the icon without its alpha: set where the
  // pixel is fully transparent. Rows of whole 16-bit words.
  const std::size_t stride = (width + 15) / 16 * 2;
  std::vector<std::uint8_t> mask_bits(stride * height, 0);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x)
      if (rgba[(y * width + x) * 4 + 3] == 0) mask_bits[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  HBITMAP mask = CreateBitmap(static_cast<int>(width), static_cast<int>(height), 1, 1, mask_bits.data());
  // TRUE makes an icon rather than a cursor, with both hotspot fields zero.
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect keeps copies of both bitmaps, so they are deleted whether or not it
  // succeeded.
  DeleteObject(mask);
  DeleteObject(color);
  return icon;
}

}  // namespace zarn::desktop::win32
