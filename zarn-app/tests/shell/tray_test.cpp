/*
 * Checks the shell's tray: the seven-entry menu from tray_menu, the 32×32 icon from
 * tray_icon_image, the login toggle run by on_tray_menu, and the show/hide rule run by
 * on_tray_icon. Each case builds a fresh FakeApp and ShellState, sets the fakes' public flags, and
 * then reads back their counters, marks and recorded calls.
 */
#include <gtest/gtest.h>

#include "shell/tray.hpp"
#include "support/fake_app.hpp"
#include "shell/state.hpp"

namespace {

using namespace std::chrono_literals;
using zarn::desktop::TrayMenuEntry;
using zarn::testing::FakeApp;

TEST(TrayMenu, SevenEntriesInDisplayOrder) {
  // Both login states are built so the test shows that only the login entry's checked flag follows
  // the argument, and every other entry stays the same.
  for (bool login : {false, true}) {
    const auto menu = zarn::shell::tray_menu("Zarn", "0.1.5", login);
    using K = TrayMenuEntry::Kind;
    struct Want {
      K kind;
      std::string id, text;
      bool enabled, checked;
    };
    const Want want[] = {
        {K::plain, "", "Zarn", false, false},
        {K::plain, "", "Version 0.1.5", false, false},
        {K::separator, "", "", true, false},
        {K::plain, "update", "Check for Updates\xE2\x80\xA6", true, false},
        {K::check, "login", "Open at Login", true, login},
        {K::separator, "", "", true, false},
        {K::plain, "quit", "Quit Zarn", true, false},
    };
    ASSERT_EQ(menu.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
      EXPECT_EQ(menu[i].kind, want[i].kind) << i;
      EXPECT_EQ(menu[i].id, want[i].id) << i;
      EXPECT_EQ(menu[i].text, want[i].text) << i;
      // A separator's enabled flag is left unchecked, so it may be either value.
      if (want[i].kind != K::separator) {
        EXPECT_EQ(menu[i].enabled, want[i].enabled) << i;
      }
      EXPECT_EQ(menu[i].checked, want[i].checked) << i;
    }
  }
}

TEST(TrayIcon, DrawnAsDescribed) {
  const auto img = zarn::shell::tray_icon_image();
  // 4096 bytes is 32 × 32 pixels of four bytes each (red, green, blue, alpha), stored row by row.
  ASSERT_EQ(img.size(), 4096u);
  // Pixel (x, y) starts at byte (y·32 + x)·4, so (3, 16) starts at byte (16·32 + 3)·4 = 2060.
  auto px = [&](int x, int y) { return &img[(y * 32 + x) * 4]; };
  // Each colour channel may differ by up to 3, but alpha must be fully opaque.
  auto close_to = [](const std::uint8_t* p, int r, int g, int b) {
    return std::abs(p[0] - r) <= 3 && std::abs(p[1] - g) <= 3 && std::abs(p[2] - b) <= 3 && p[3] == 255;
  };
  EXPECT_EQ(px(0, 0)[3], 0);  // outside the rounded corner
  EXPECT_EQ(px(31, 31)[3], 0);
  EXPECT_TRUE(close_to(px(3, 16), 28, 31, 48));   // navy body
  EXPECT_TRUE(close_to(px(16, 17), 255, 176, 92));  // inside the half-disc
  EXPECT_TRUE(close_to(px(16, 22), 255, 192, 97));  // the bar's middle row
  EXPECT_TRUE(close_to(px(16, 20), 28, 31, 48));    // the dark row between them
  EXPECT_TRUE(close_to(px(16, 9), 28, 31, 48));     // above the disc
  // Soft edges: the bar's outer rows and the disc's rim are mixed, not pure.
  EXPECT_GT(px(16, 21)[0], 28);
  EXPECT_LT(px(16, 21)[1], 192);
  EXPECT_GT(px(16, 23)[0], 28);
  EXPECT_LT(px(16, 23)[1], 192);
  // A faint outline: partly covered pixels along the corners.
  bool partial = false;
  // Reads the alpha byte of every pixel; one value strictly between 0 and 255 is enough.
  for (int i = 0; i < 32 * 32; ++i) partial |= img[i * 4 + 3] > 0 && img[i * 4 + 3] < 255;
  EXPECT_TRUE(partial);
  // Horizontally symmetric.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 16; ++x)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(px(x, y)[c], px(31 - x, y)[c]) << x << "," << y;
}

using FakeCheck = zarn::testing::FakeCheckEntry;

TEST(TrayMenu, LoginTogglesAndShowsTheStateReadAfterwards) {
  struct Case {
    bool enabled, fail_query, fail_change;
    bool registered_after;
    std::optional<bool> mark;
  };
  // Case 1: the entry is off, so the handler enables it, and the second query reads true. Case 3:
  // the entry is on, disabling fails, and it stays registered and marked. Case 4: both queries
  // fail; the first failure is taken as "off", so the handler enables it, and the mark is set to
  // false rather than left unset.
  const Case cases[] = {
      {false, false, false, true, true},
      {true, false, false, false, false},
      {true, false, true, true, true},    // unregistering fails: still on
      {false, true, false, true, false},  // a failed query registers; the mark follows the second query
  };
  for (const auto& c : cases) {
    FakeApp app;
    zarn::shell::ShellState state;
    app.autostart_.enabled = c.enabled;
    app.autostart_.fail_query = c.fail_query;
    app.autostart_.fail_change = c.fail_change;
    auto entry = std::make_shared<FakeCheck>();
    zarn::shell::on_tray_menu(entry, app, state, "login");
    EXPECT_EQ(app.autostart_.enabled, c.registered_after);
    // There are two queries in every case, failures included: one to choose the change, and one to
    // read the state the mark shows.
    EXPECT_EQ(app.autostart_.queries, 2);
    EXPECT_EQ(entry->checked, c.mark);
  }
}

TEST(TrayMenu, OtherIdsDoNothing) {
  FakeApp app;
  zarn::shell::ShellState state;
  auto entry = std::make_shared<FakeCheck>();
  // The ids are matched exactly, so neither an empty id nor "Quit" with a capital letter is taken
  // as the quit entry.
  zarn::shell::on_tray_menu(entry, app, state, "");
  zarn::shell::on_tray_menu(entry, app, state, "Quit");
  // No window call, no autostart query and no exit show that unknown ids are ignored.
  EXPECT_TRUE(app.window->calls().empty());
  EXPECT_EQ(app.autostart_.queries, 0);
  EXPECT_EQ(app.exit_code, std::nullopt);
}

TEST(TrayClick, LeftReleaseTogglesWithThe250msRule) {
  using zarn::desktop::ButtonState;
  using zarn::desktop::MouseButton;
  using zarn::desktop::TrayEvent;
  using zarn::desktop::TrayEventKind;
  using Clock = zarn::shell::PanelState::Clock;
  const TrayEvent release{TrayEventKind::click, MouseButton::left, ButtonState::up};
  const auto t0 = Clock::now();

  struct Case {
    const char* what;
    TrayEvent event;
    bool visible;
    std::optional<Clock::duration> hidden_ago;  // relative to the click
    bool fail_visibility;
    bool visible_after;
  };
  // A left-button release shows the hidden panel unless it was hidden less than 250 ms before the
  // click, and exactly 250 ms is enough to show it. If the hide time is later than the click, the
  // elapsed time counts as 0. If the visibility query fails, the 250 ms rule alone decides.
  // Presses, right-button releases, double clicks and hovers do nothing.
  const Case cases[] = {
      {"never hidden: shown", release, false, std::nullopt, false, true},
      {"hidden 300 ms ago: shown", release, false, 300ms, false, true},
      {"hidden 250 ms ago: shown", release, false, 250ms, false, true},
      {"hidden 100 ms ago: stays hidden", release, false, 100ms, false, false},
      {"clock reads earlier than the hide: elapsed 0", release, false, -50ms, false, false},
      {"shown without focus: hidden", release, true, std::nullopt, false, false},
      {"visibility query fails: shown", release, true, 1s, true, true},
      {"query fails right after a hide: stays", release, false, 10ms, true, false},
      {"press does nothing", {TrayEventKind::click, MouseButton::left, ButtonState::down}, false, std::nullopt, false, false},
      {"right release does nothing", {TrayEventKind::click, MouseButton::right, ButtonState::up}, false, std::nullopt, false, false},
      {"double click does nothing", {TrayEventKind::double_click, MouseButton::left, ButtonState::up}, false, std::nullopt, false, false},
      {"hover does nothing", {TrayEventKind::enter, MouseButton::left, ButtonState::up}, false, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    FakeApp app;
    zarn::shell::ShellState state;
    app.window->visible = c.visible;
    app.window->fail_visibility = c.fail_visibility;
    // The hide is dated relative to t0: 300ms puts it at t0 − 300 ms, and −50ms puts it at t0 + 50
    // ms, after the click.
    if (c.hidden_ago) state.panel.set_hidden(t0 - *c.hidden_ago);
    zarn::shell::on_tray_icon(app, state, c.event, t0);
    EXPECT_EQ(app.window->visible.load(), c.visible_after) << c.what;
    // The event is forwarded once even when it does nothing to the panel.
    EXPECT_EQ(app.tray_position_.events, 1) << c.what;  // every event reaches the position service
  }

  FakeApp none;
  zarn::shell::ShellState none_state;
  // With no panel window, on_tray_icon still forwards the event to the position service.
  none.window = nullptr;
  zarn::shell::on_tray_icon(none, none_state, release, t0);
  EXPECT_EQ(none.tray_position_.events, 1);
}

}  // namespace
