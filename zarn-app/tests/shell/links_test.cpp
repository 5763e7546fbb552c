#include <gtest/gtest.h>

#include "shell/hooks.hpp"
#include "shell/links.hpp"
#include "support/fake_app.hpp"
#include "shell/state.hpp"

namespace {

using zarn::shell::parse_ticket_link;
using zarn::testing::FakeApp;

TEST(TicketLink, ParsesByteForByte) {
  struct Case {
    std::string text;
    std::optional<std::string> ticket;
  };
  const Case cases[] = {
      {"zarn://zarn1abc", "zarn1abc"},
      {"zarn://play/zarn1abc", "zarn1abc"},
      {"zarn://play/zarn1abc///", "zarn1abc"},
      {"zarn://zarn1abc/", "zarn1abc"},
      {"zarn://zarn1", "zarn1"},
      {"zarn://zarn1abc/x y/", "zarn1abc/x y"},  // inner "/" stay
      {"zarn://", std::nullopt},
      {"zarn://play/", std::nullopt},
      {"zarn://play", std::nullopt},
      {"zarn://play/play/zarn1abc", std::nullopt},  // prefix removed once only
      {"zarn://zarn2abc", std::nullopt},
      {"zarn://zarn", std::nullopt},
      {"ZARN://zarn1abc", std::nullopt},
      {"zarn://PLAY/zarn1abc", std::nullopt},
      {"zarn:/zarn1abc", std::nullopt},
      {"zarn:", std::nullopt},
      {"", std::nullopt},
      {"https://zarn1abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ticket_link(c.text), c.ticket) << c.text;
}

TEST(TicketLink, FindTicketTakesTheFirstInOrder) {
  EXPECT_EQ(zarn::shell::find_ticket({"zarn://play/", "https://x", "zarn://zarn1a", "zarn://zarn1b"}), "zarn1a");
  EXPECT_EQ(zarn::shell::find_ticket({"zarn://nothing"}), std::nullopt);
  EXPECT_EQ(zarn::shell::find_ticket({}), std::nullopt);
}

TEST(TicketLink, TwoLinksBeforeThePageTakesOne) {
  FakeApp app;
  zarn::shell::ShellState state;
  // Each link emits its own null-payload event, but the panel keeps only one ticket, and the later
  // link replaces the earlier.
  zarn::shell::accept_link_urls(app, state, {"zarn://play/zarn1first/"});
  zarn::shell::accept_link_urls(app, state, {"zarn://zarn1second"});
  EXPECT_EQ(app.recorder.payloads("ticket"), (std::vector<nlohmann::ordered_json>{nullptr, nullptr}));
  EXPECT_TRUE(app.window->visible);
  // Taking the ticket empties the slot, so the second take finds nothing.
  EXPECT_EQ(state.panel.take_ticket(), "zarn1second");
  EXPECT_EQ(state.panel.take_ticket(), std::nullopt);
}

TEST(TicketLink, LinksWithoutATicketAreIgnored) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"zarn://play/"}, {"zarn://nothing", "https://zarn1a"}};
  for (const auto& urls : cases) {
    FakeApp app;
    zarn::shell::ShellState state;
    zarn::shell::accept_link_urls(app, state, urls);
    const std::string what = ::testing::PrintToString(urls);
    // No event and no window call at all, so a link without a ticket does not even show the panel.
    EXPECT_TRUE(app.recorder.events().empty()) << what;
    EXPECT_TRUE(app.window->calls().empty()) << what;
    EXPECT_EQ(state.panel.take_ticket(), std::nullopt) << what;
  }
}

TEST(TicketLink, AFailedEmitStillShowsThePanel) {
  FakeApp app;
  zarn::shell::ShellState state;
  // Even with emitting set to fail, the ticket is still stored and the panel still shown.
  app.fail_emit = true;
  zarn::shell::accept_link_urls(app, state, {"zarn://zarn1a"});
  EXPECT_TRUE(app.window->visible);
  EXPECT_EQ(state.panel.take_ticket(), "zarn1a");
}

TEST(SecondLaunch, WhatTheRunningInstanceDoes) {
  struct Case {
    std::vector<std::string> args;
    bool shown;
    std::optional<std::string> ticket;
    int ticket_events;
  };
  // Each case gives the launch arguments, whether the window ends up shown, the stored ticket, and
  // how many ticket events are expected. Only a bare "--autostart" beside the program name keeps
  // the window hidden.
  const Case cases[] = {
      {{"zarn-app"}, true, std::nullopt, 0},
      {{}, true, std::nullopt, 0},
      {{"zarn-app", "--autostart"}, false, std::nullopt, 0},
      {{"zarn-app", "--other"}, true, std::nullopt, 0},
      // The link service announces the one link; stored once, shown.
      {{"zarn-app", "zarn://play/zarn1abc/"}, true, "zarn1abc", 1},
      // Beside another argument the link service keeps out; the ticket must
      // reach the page all the same.
      {{"zarn-app", "zarn://play/zarn1abc/", "--autostart"}, true, "zarn1abc", 1},
      {{"zarn-app", "--x", "zarn://zarn1abc", "zarn://zarn1def"}, true, "zarn1abc", 1},
      // Not a URL the link service takes (a blank inside): handed over here.
      {{"zarn-app", "zarn://zarn1a b"}, true, "zarn1a b", 1},
      // A link without a ticket is no ticket link: a plain second launch.
      {{"zarn-app", "zarn://play/"}, true, std::nullopt, 0},
      // The link service takes the scheme in any case and announces it in
      // lower case; the argument itself is no ticket link.
      {{"zarn-app", "ZARN://play/zarn1abc"}, true, "zarn1abc", 1},
  };
  for (const auto& c : cases) {
    FakeApp app;
    zarn::shell::ShellState state;
    // The fake link service's open-url handler is wired to accept_link_urls, so URLs it announces
    // take the same path as links found in the arguments.
    app.deep_link_.on_open_url(
        [&](const std::vector<std::string>& urls) { zarn::shell::accept_link_urls(app, state, urls); });
    zarn::shell::single_instance_callback(app, state, c.args, "/somewhere");
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(app.window->visible.load(), c.shown) << what;
    EXPECT_EQ(state.panel.take_ticket(), c.ticket) << what;
    // At most one event, even when a link both reaches the link service and appears among the
    // arguments, so a ticket is never delivered twice.
    EXPECT_EQ(app.recorder.payloads("ticket").size(), static_cast<std::size_t>(c.ticket_events)) << what;
    // The arguments of every second launch are handed to the link service exactly once and
    // unchanged.
    ASSERT_EQ(app.deep_link_.handed.size(), 1u) << what;
    EXPECT_EQ(app.deep_link_.handed[0], c.args) << what;
  }
}

}  // namespace
