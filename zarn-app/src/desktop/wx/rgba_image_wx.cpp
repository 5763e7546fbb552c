/*
 * Builds a wxImage from packed RGBA bytes, copying colour and alpha one pixel at a time.
 */
#include "desktop/wx/rgba_image_wx.hpp"

namespace zarn::desktop::wx {

wxImage rgba_image(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  wxImage image(static_cast<int>(width), static_cast<int>(height), false);
  image.InitAlpha();
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // Rows come one after another, four bytes per pixel: x=2, y=1 with width 3 starts at byte
      // 20.
      const std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
      image.SetRGB(int(x), int(y), p[0], p[1], p[2]);
      image.SetAlpha(int(x), int(y), p[3]);
    }
  return image;
}

}  // namespace zarn::desktop::wx
