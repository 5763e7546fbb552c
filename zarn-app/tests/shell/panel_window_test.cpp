/*
 * Tests where and when the panel window appears. panel_position and panel_margin compute a
 * bottom-right spot in the monitor's work area, and position_panel moves a window only when every
 * query it makes succeeds. show_panel moves, shows and focuses the window, and on_window_event,
 * on_window_event_at and on_page_load react to window and page events. The fake window records
 * each call, so both order and absence of calls can be checked.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "shell/hooks.hpp"
#include "shell/panel_window.hpp"
#include "support/fake_app.hpp"
#include "shell/state.hpp"

namespace {

using zarn::desktop::Monitor;
using zarn::desktop::PhysicalSize;
using zarn::testing::FakeApp;

TEST(PanelPlacement, BottomRightOfThePrimaryWorkArea) {
  struct Case {
    Monitor monitor;
    PhysicalSize size;
    std::int32_t x, y;
  };
  // A Monitor is given as x, y, width, height, scale. In the first case the margin at scale 1.0 is
  // 12, so x = 0+1920-320-12 = 1588 and y = 0+1040-180-12 = 848. At scale 1.5 the margin is 18:
  // 2560-480-18 = 2062. A panel wider than the work area would give 1920-2000-12 = -92, but yields
  // 0 instead. The last case gives -1920+1920-320-12 = -332.
  const Case cases[] = {
      {{0, 0, 1920, 1040, 1.0}, {320, 180}, 1588, 848},
      {{0, 0, 2560, 1400, 1.5}, {480, 300}, 2062, 1082},
      {{0, 40, 1920, 1040, 1.0}, {320, 180}, 1588, 888},   // taskbar at the top
      {{62, 0, 1858, 1080, 1.0}, {320, 180}, 1588, 888},   // taskbar on the left
      {{0, 0, 1920, 1040, 1.0}, {2000, 180}, 0, 848},      // wider than the work area
      {{-1920, -200, 1920, 1080, 1.0}, {320, 180}, -332, 688},
  };
  for (const auto& c : cases) {
    auto [x, y] = zarn::shell::panel_position(c.monitor, c.size);
    EXPECT_EQ(x, c.x) << c.monitor.width << "x" << c.monitor.height << " @" << c.monitor.scale_factor;
    EXPECT_EQ(y, c.y) << c.monitor.width << "x" << c.monitor.height << " @" << c.monitor.scale_factor;
  }
}

TEST(PanelPlacement, MarginIsTruncatedAndSaturates) {
  struct Case {
    double scale;
    std::int32_t margin;
  };
  // The margin is 12 times the scale, cut toward zero: 1.1 gives 13.2, so 13, and -1.1 gives -13.
  // NaN gives 0, and values beyond the int32 range saturate at its limits.
  const Case cases[] = {{1.0, 12},
                        {1.25, 15},
                        {1.5, 18},
                        {1.75, 21},
                        {1.1, 13},
                        {-1.1, -13},  // toward zero
                        {std::nan(""), 0},
                        {1e12, std::numeric_limits<std::int32_t>::max()},
                        {-1e12, std::numeric_limits<std::int32_t>::min()},
                        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max()}};
  for (const auto& c : cases) EXPECT_EQ(zarn::shell::panel_margin(c.scale), c.margin) << c.scale;
}

TEST(PanelPlacement, FailedQueriesLeaveTheWindowWhereItIs) {
  // Case 0 fails the monitor query, case 1 fails the size query, and case 2 has no monitor at all;
  // in none of them may the window move.
  for (int which = 0; which < 3; ++which) {
    zarn::testing::FakeWindow w;
    if (which == 0) w.fail_monitor = true;
    if (which == 1) w.fail_size = true;
    if (which == 2) w.monitor.reset();
    zarn::shell::position_panel(w);
    EXPECT_EQ(w.position, std::nullopt) << which;
  }
}

TEST(PanelWindow, ShowPlacesShowsAndFocusesEvenWhenShowFails) {
  FakeApp app;
  zarn::shell::show_panel(app);
  // The order is move, then show, then focus, and the position is the same spot as the first
  // placement case.
  EXPECT_EQ(app.window->calls(), (std::vector<std::string>{"move", "show", "focus"}));
  EXPECT_EQ(app.window->position, (std::pair<std::int32_t, std::int32_t>{1588, 848}));

  FakeApp failing;
  failing.window->fail_ops = true;
  zarn::shell::show_panel(failing);
  // With every operation failing, the later steps still run after the earlier ones fail.
  EXPECT_EQ(failing.window->calls(), (std::vector<std::string>{"move", "show", "focus"}));

  FakeApp none;
  // With no window, show_panel has nothing to act on and returns.
  none.window = nullptr;
  zarn::shell::show_panel(none);  // nothing to do, no crash
}

TEST(PanelWindow, WindowEvents) {
  using Kind = zarn::desktop::WindowEventKind;
  FakeApp app;
  zarn::shell::ShellState state;
  auto& w = *app.window;
  w.visible = true;

  // A resize re-places the panel, so the only call is a move.
  zarn::desktop::WindowEvent resized{Kind::resized, {}};
  zarn::shell::on_window_event(app, state, w, resized);
  EXPECT_EQ(w.calls(), (std::vector<std::string>{"move"}));

  bool prevented = false;
  // A close request calls the prevent callback and hides the window instead of closing it, and it
  // records no hide time.
  zarn::desktop::WindowEvent close{Kind::close_requested, [&] { prevented = true; }};
  zarn::shell::on_window_event(app, state, w, close);
  EXPECT_TRUE(prevented);
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(state.panel.hidden(), std::nullopt);  // a close is no focus loss

  w.visible = true;
  const auto at = zarn::shell::PanelState::Clock::now();
  zarn::desktop::WindowEvent lost{Kind::focus_lost, {}};
  // The _at variant takes the time explicitly, so the stored hide time can be compared exactly.
  zarn::shell::on_window_event_at(app, state, w, lost, at);
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(state.panel.hidden(), at);

  const auto calls = w.calls().size();
  // These kinds cause no window call at all.
  for (auto kind : {Kind::focus_gained, Kind::moved, Kind::other}) {
    zarn::desktop::WindowEvent e{kind, {}};
    zarn::shell::on_window_event(app, state, w, e);
  }
  EXPECT_EQ(w.calls().size(), calls);
}

TEST(PanelWindow, PageLoadShowsUnlessStartedAtLogin) {
  struct Case {
    std::vector<std::string> args;
    zarn::desktop::PageLoadStage stage;
    bool shown;
  };
  using Stage = zarn::desktop::PageLoadStage;
  // Only the exact argument "--autostart" keeps the panel hidden: case and trailing blanks matter.
  // A page load that has only started never shows the panel.
  const Case cases[] = {
      {{"zarn-app"}, Stage::finished, true},
      {{"zarn-app"}, Stage::started, false},
      {{"zarn-app", "--autostart"}, Stage::finished, false},
      {{"zarn-app", "--AUTOSTART"}, Stage::finished, true},
      {{"zarn-app", "--autostart "}, Stage::finished, true},
  };
  for (const auto& c : cases) {
    FakeApp app;
    zarn::shell::ShellState state;
    app.process_args = c.args;
    zarn::shell::on_page_load(app, c.stage);
    EXPECT_EQ(app.window->visible.load(), c.shown) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
