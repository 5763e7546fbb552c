// Setup against the fake desktop, with the real Engine (which launches the
// test engine beside this binary) in a fresh data folder.

#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "engine/engine.hpp"
#include "shell/settings.hpp"
#include "shell/tray.hpp"
#include "shell/state.hpp"

namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using zarn::testing::call;
using zarn::testing::choose;
using zarn::testing::FakeApp;

// LOCALAPPDATA is pointed at the Sandbox before any test body runs, so settings and engine data
// land in a fresh folder. TearDown stops the engine that setup_app started. The members are built
// in order dir, app, state, so the Sandbox exists before the constructor body sets the variable.
class Setup : public ::testing::Test {
 protected:
  Setup() { dir.set_env("LOCALAPPDATA", dir.path()); }
  void TearDown() override { zarn::testing::stop_engine(app, state); }
  // Returns the check mark of the tray entry with id "login"; if there is no such entry, the test
  // fails and false is returned.
  bool login_checked() {
    for (auto& e : app.tray->menu)
      if (e.id == "login") return e.checked;
    ADD_FAILURE() << "no login entry";
    return false;
  }

  zarn::testing::Sandbox dir{"shell"};
  FakeApp app;
  zarn::shell::ShellState state;
};

TEST_F(Setup, WithoutSettingsOrLinks) {
  ASSERT_TRUE(zarn::shell::setup_app(app, state));
  ASSERT_NE(state.engine(), nullptr);
  // Without a settings file, the limit reported to the page is null.
  EXPECT_EQ(call(app, state, "sharing_limit").value, nullptr);
  ASSERT_TRUE(app.tray.has_value());
  EXPECT_EQ(app.tray->menu.size(), 7u);
  EXPECT_EQ(app.tray->tooltip, "Zarn");
  EXPECT_EQ(app.tray->rgba, zarn::shell::tray_icon_image());
  EXPECT_EQ(app.tray->width, 32u);
  EXPECT_FALSE(login_checked());
  EXPECT_FALSE(app.window->visible);
  EXPECT_TRUE(app.recorder.payloads("ticket").empty());
  EXPECT_EQ(state.panel.take_ticket(), std::nullopt);

  // Links arriving later reach the page through the subscription.
  ASSERT_TRUE(app.deep_link_.handler);
  app.deep_link_.handler({"zarn://zarn1later"});
  EXPECT_EQ(state.panel.take_ticket(), "zarn1later");
  EXPECT_TRUE(app.window->visible);
}

TEST_F(Setup, TheStoredLimitAndLoginStart) {
  // settings_path() resolves under the LOCALAPPDATA set by the fixture, so this is the file
  // setup_app will read.
  ASSERT_TRUE(zarn::shell::save_settings({2500000}, zarn::shell::settings_path()));
  app.autostart_.enabled = true;
  ASSERT_TRUE(zarn::shell::setup_app(app, state));
  EXPECT_EQ(call(app, state, "sharing_limit").value, 2500000);
  EXPECT_TRUE(login_checked());
}

TEST_F(Setup, AFailedLoginQueryLeavesTheMarkOff) {
  app.autostart_.enabled = true;
  app.autostart_.fail_query = true;
  ASSERT_TRUE(zarn::shell::setup_app(app, state));
  EXPECT_FALSE(login_checked());
}

TEST_F(Setup, TheLaunchLinksTicket) {
  struct Case {
    std::optional<std::vector<std::string>> urls;
    bool fail_query;
    std::optional<std::string> ticket;
  };
  // A launch link with a ticket stores it, emits one null-payload event and shows the window. A
  // link without a ticket, a failed link query, or no links at all: nothing is stored, no event is
  // sent, and the window stays hidden.
  const Case cases[] = {
      {std::vector<std::string>{"zarn://play/zarn1launch/"}, false, "zarn1launch"},
      {std::vector<std::string>{"zarn://play/"}, false, std::nullopt},
      {std::vector<std::string>{"zarn://zarn1x"}, true, std::nullopt},
      {std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case has its own Sandbox, app and engine, and stops that engine at the end of the case,
    // since TearDown stops only the fixture's own.
    zarn::testing::Sandbox own{"shell"};
    own.set_env("LOCALAPPDATA", own.path());
    FakeApp a;
    zarn::shell::ShellState a_state;
    a.deep_link_.urls = c.urls;
    a.deep_link_.fail_query = c.fail_query;
    ASSERT_TRUE(zarn::shell::setup_app(a, a_state));
    EXPECT_EQ(a_state.panel.take_ticket(), c.ticket);
    EXPECT_EQ(a.recorder.payloads("ticket"), std::vector<json>(c.ticket ? 1 : 0, json(nullptr)));
    EXPECT_EQ(a.window->visible.load(), c.ticket.has_value());
    zarn::testing::stop_engine(a, a_state);
  }
}

TEST_F(Setup, AFailingTrayEndsSetupWithItsError) {
  app.fail_tray = true;
  auto r = zarn::shell::setup_app(app, state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "tray failed");
  // The tray error ends setup after the engine is already running, and TearDown still stops it.
  EXPECT_NE(state.engine(), nullptr);  // the engine was started before
}

TEST_F(Setup, TrayMenuChoicesRunAsTasks) {
  ASSERT_TRUE(zarn::shell::setup_app(app, state));
  ASSERT_TRUE(zarn::testing::wait_ready(app));
  // "Check for Updates…": the panel first, then the check reports its course.
  choose(*app.tray, "update");
  EXPECT_TRUE(app.window->visible);
  EXPECT_TRUE(app.recorder.wait_for([](const auto& events) {
    for (auto& e : events)
      if (e.event == "update-status" && e.payload == "checking") return true;
    return false;
  }));
  // "Open at Login": the entry's handler changes that entry's own mark.
  auto mark = std::make_shared<zarn::testing::FakeCheckEntry>();
  // The mark object is passed in, so the handler changes this entry object's check rather than
  // looking it up.
  choose(*app.tray, "login", mark);
  EXPECT_TRUE(app.autostart_.enabled);
  EXPECT_EQ(mark->checked, true);
  // Entries that nothing refers to do nothing.
  for (auto& entry : app.tray->menu) {
    // Entries with an empty id have no choose handler.
    if (entry.id.empty()) {
      EXPECT_FALSE(entry.on_choose) << entry.text;
    }
  }
  // "Quit Zarn": returns at once, no longer taking second launches; the
  // quit task exits with 0.
  choose(*app.tray, "quit");
  // quitting() is already true when choose returns, and the process must exit with code 0 within
  // 15 seconds.
  EXPECT_TRUE(state.quitting());
  EXPECT_EQ(app.wait_exit(15s), 0);
}

TEST(Hooks, AllFourAreInstalled) {
  zarn::shell::ShellState state;
  // make_hooks must fill each of its four hook slots.
  auto hooks = zarn::shell::make_hooks(state);
  EXPECT_TRUE(hooks.command);
  EXPECT_TRUE(hooks.page_load);
  EXPECT_TRUE(hooks.window_event);
  EXPECT_TRUE(hooks.setup);
}

}  // namespace
