/*
 * Loads the executable's icon resource at the system icon size and copies its colour bitmap out as
 * top-down RGBA pixels for config::Image.
 */
#include "desktop/win32/icon_resource_win32.hpp"

#include <windows.h>

#include "desktop/win32/util_win32.hpp"

namespace zarn::desktop::win32 {

Result<config::Image> load_icon_resource() {
  int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
  if (cx <= 0) cx = 32;
  if (cy <= 0) cy = 32;
  HICON icon = static_cast<HICON>(LoadImageW(module(), MAKEINTRESOURCEW(32512), IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR));
  if (!icon) return fail(Error::os(static_cast<int>(GetLastError())));
  ICONINFO info{};
  const bool got = GetIconInfo(icon, &info);
  // GetIconInfo hands back bitmaps of its own, deleted below, so the icon itself can go now.
  DestroyIcon(icon);
  if (!got) return fail(Error::os(static_cast<int>(GetLastError())));

  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
  bmi.bmiHeader.biWidth = cx;
  bmi.bmiHeader.biHeight = -cy;  // rows from the top
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  bmi.bmiHeader.biCompression = BI_RGB;
  config::Image image;
  image.width = static_cast<std::uint32_t>(cx);
  image.height = static_cast<std::uint32_t>(cy);
  // Four bytes per pixel: a 32×32 icon needs 4096 bytes.
  image.rgba.resize(std::size_t(cx) * cy * 4);
  HDC screen = GetDC(nullptr);
  // GetDIBits converts to the 32-bit top-down layout described in bmi and returns the rows it
  // copied; anything short of cy counts as failure.
  const int rows = GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(cy), image.rgba.data(), &bmi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  if (rows != cy) return fail("the icon's pixels could not be read");
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) std::swap(image.rgba[i], image.rgba[i + 2]);  // BGRA → RGBA
  return image;
}

}  // namespace zarn::desktop::win32
