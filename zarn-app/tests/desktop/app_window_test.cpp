// The size a page may give its window: what it asks, but never more than a
// window can be (32,767 physical pixels each way) at the window's scale.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "desktop/app_window.hpp"

namespace zarn::desktop {
namespace {

TEST(AppWindow, ExtentsAreCappedAtTheLargestWindowInPhysicalPixels) {
  struct Case {
    const char* name;
    double logical, scale, expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"an ordinary height passes", 640, 1, 640},
      {"one short of the cap passes", 32766, 1, 32766},
      {"the cap itself passes", 32767, 1, 32767},
      {"400 rows' worth is capped", 37401, 1, 32767},
      {"at scale 2 the cap is half as many logical pixels", 20000, 2, 16383},
      {"at scale 1.5 whole logical pixels below the cap", 100000, 1.5, 21844},
      {"a fractional request below the cap is kept as it is", 213.5, 1.25, 213.5},
      {"no usable scale counts as 1", 40000, 0, 32767},
      {"a scale that is not a number counts as 1", 40000, nan, 32767},
  };
  for (const auto& c : cases) {
    const double got = capped_window_extent(c.logical, c.scale);
    EXPECT_EQ(got, c.expected) << c.name;
    const double scale = c.scale > 0 ? c.scale : 1;
    EXPECT_LE(std::lround(got * scale), max_window_extent) << c.name;
  }
}

}  // namespace
}  // namespace zarn::desktop
