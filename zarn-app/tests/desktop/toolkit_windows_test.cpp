// The Win32 toolkit's loop: what is posted runs on the loop's thread, in
// order, after the start; quit ends the loop once the work already posted
// has run. Icons made from pixels carry a mask that follows their alpha.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "desktop/toolkit.hpp"
#include "desktop/win32/util_win32.hpp"

namespace zarn::desktop {
namespace {

TEST(Win32Toolkit, PostsRunInOrderOnTheLoopThreadAndQuitWaitsForThem) {
  auto toolkit = make_toolkit(0, nullptr);
  std::vector<std::string> ran;
  const DWORD loop_thread = GetCurrentThreadId();
  bool all_on_loop_thread = true;
  auto note = [&](std::string what) {
    all_on_loop_thread = all_on_loop_thread && GetCurrentThreadId() == loop_thread;
    ran.push_back(std::move(what));
  };

  toolkit->post([&] { note("before run"); });
  std::thread other;
  const int code = toolkit->run([&] {
    note("started");
    other = std::thread([&] {
      for (int i = 0; i < 100; ++i) toolkit->post([&, i] { note("from thread " + std::to_string(i)); });
      toolkit->quit();
      toolkit->post([&] { note("after quit"); });
    });
  });
  other.join();

  EXPECT_EQ(code, 0);
  EXPECT_TRUE(all_on_loop_thread);
  ASSERT_GE(ran.size(), 102u);
  EXPECT_EQ(ran[0], "started");
  EXPECT_EQ(ran[1], "before run");
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[2 + i], "from thread " + std::to_string(i));
}

TEST(Win32Toolkit, PrimaryMonitorIsTheSystemsWorkArea) {
  auto toolkit = make_toolkit(0, nullptr);
  auto monitor = toolkit->primary_monitor();
  ASSERT_TRUE(monitor);
  RECT area{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
  EXPECT_EQ(monitor->x, area.left);
  EXPECT_EQ(monitor->y, area.top);
  EXPECT_EQ(monitor->width, static_cast<std::uint32_t>(area.right - area.left));
  EXPECT_EQ(monitor->height, static_cast<std::uint32_t>(area.bottom - area.top));
  EXPECT_GE(monitor->scale_factor, 1.0);
}

TEST(Win32Toolkit, AnIconFromPixelsHasAMaskThatFollowsItsAlpha) {
  // 16 × 2: the top row opaque, the bottom row transparent.
  std::vector<std::uint8_t> rgba(16 * 2 * 4, 200);
  for (std::size_t i = 16; i < 32; ++i) rgba[i * 4 + 3] = 0;
  HICON icon = win32::icon_from_rgba(rgba, 16, 2);
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  // One bit a pixel, rows of 16 bits: set where the screen shows through.
  std::uint8_t bits[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  ASSERT_EQ(GetBitmapBits(info.hbmMask, sizeof bits, bits), 4);
  EXPECT_EQ(bits[0], 0x00);
  EXPECT_EQ(bits[1], 0x00);
  EXPECT_EQ(bits[2], 0xFF);
  EXPECT_EQ(bits[3], 0xFF);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

}  // namespace
}  // namespace zarn::desktop
