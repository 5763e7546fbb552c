#include "desktop/facilities/app_icon.hpp"

#include <algorithm>

namespace zarn::desktop {

namespace {

// Shapes in a 32 x 32 design grid.

struct Rgb {
  std::uint32_t r, g, b;
};
constexpr Rgb kNavy{28, 31, 48};
constexpr Rgb kDisc{255, 176, 92};
constexpr Rgb kBar{255, 192, 97};

bool in_rounded_square(double x, double y) {
  constexpr double r = 7.0;
  if (x < 0 || y < 0 || x > 32 || y > 32) return false;
  double cx = std::clamp(x, r, 32 - r), cy = std::clamp(y, r, 32 - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// Flat side on y = 20, 18 wide, rows 11 to 19.
bool in_half_disc(double x, double y) {
  if (y > 20) return false;
  return (x - 16) * (x - 16) + (y - 20) * (y - 20) <= 81.0;
}

// A 22 x 2 bar with round ends, centred on row 22: rows 21 and 23 are half
// covered, which softens its upper and lower edges.
bool in_bar(double x, double y) {
  constexpr double top = 21.5, bottom = 23.5, r = 1.0;
  if (y < top || y > bottom) return false;
  double cx = std::clamp(x, 5 + r, 27 - r);
  return (x - cx) * (x - cx) + (y - 22.5) * (y - 22.5) <= r * r;
}

}  // namespace

std::vector<std::uint8_t> draw_app_icon(std::uint32_t size) {
  constexpr int n = 8;  // samples per axis
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4);
  const double unit = 32.0 / size;
  for (std::uint32_t py = 0; py < size; ++py) {
    for (std::uint32_t px = 0; px < size; ++px) {
      std::uint32_t count = 0, r = 0, g = 0, b = 0;
      for (int sy = 0; sy < n; ++sy) {
        double y = (py + (sy + 0.5) / n) * unit;
        for (int sx = 0; sx < n; ++sx) {
          double x = (px + (sx + 0.5) / n) * unit;
          if (!in_rounded_square(x, y)) continue;
          const Rgb& c = in_half_disc(x, y) ? kDisc : in_bar(x, y) ? kBar : kNavy;
          ++count;
          r += c.r;
          g += c.g;
          b += c.b;
        }
      }
      auto* p = &out[(static_cast<std::size_t>(py) * size + px) * 4];
      if (count == 0) continue;  // transparent black
      p[0] = static_cast<std::uint8_t>((2 * r + count) / (2 * count));
      p[1] = static_cast<std::uint8_t>((2 * g + count) / (2 * count));
      p[2] = static_cast<std::uint8_t>((2 * b + count) / (2 * count));
      p[3] = static_cast<std::uint8_t>((2 * 255 * count + n * n) / (2 * n * n));
    }
  }
  return out;
}

}  // namespace zarn::desktop
