// The native end of the bridge: decoding, the permission check before
// anything runs, the application's commands through the hook, and the
// framework's own commands.
#include <gtest/gtest.h>

#include "desktop/bridge.hpp"
#include "support/fake_app.hpp"

// Declared at global scope, so this names the global accessor. BridgeTest builds its application
// context from the tables it returns.
const zarn::desktop::config::AssetTables& zarn_ui_assets();

namespace zarn::desktop {
namespace {

// Gives fixed answers: scale 1.5, an inner size of 480x270, and always focused. set_size records
// each request instead of resizing, so tests can check what reached it. Other window operations go
// to the FakeWindow that this object shares with the FakeApp.
class FakeBridgeWindow : public BridgeWindow {
 public:
  explicit FakeBridgeWindow(std::shared_ptr<testing::FakeWindow> w) : window_(std::move(w)) {}
  Window& window() override { return *window_; }
  Listeners& listeners() override { return listeners_; }
  // The plugin:window|scale_factor command answers with this value, dumped as "1.5".
  double scale_factor() override { return 1.5; }
  // This differs from the 320x180 expected for outer_size, so the two answers show that inner_size
  // is read here.
  Result<PhysicalSize> inner_size() override { return PhysicalSize{480, 270}; }
  Result<bool> is_focused() override { return true; }
  // Only records the logical width and height it is given. An empty `sizes` therefore proves that
  // no set_size call got through.
  Result<void> set_size(double w, double h) override {
    sizes.emplace_back(w, h);
    return {};
  }
  Result<void> close() override { return {}; }

  // Public so tests can read what the bridge asked for.
  std::vector<std::pair<double, double>> sizes;
  // Public. listen and unlisten change it through listeners(), and tests read it back by event
  // name.
  Listeners listeners_;

 private:
  std::shared_ptr<testing::FakeWindow> window_;
};

// `called` marks that the reply callback ran; `ok` and `value` hold what the bridge answered.
struct Answer {
  bool called = false, ok = false;
  nlohmann::ordered_json value;
};

class BridgeTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so app_ exists before window_ takes app_.window. app_
  // must stay declared above window_. The context gets no icon loader ({}).
  BridgeTest() : context_(config::build_app_context(zarn_ui_assets(), {})), window_(app_.window) {
    // Records every command name it receives but handles only "snapshot". Returning false for any
    // other name makes the bridge answer "command <name> not found".
    hooks_.command = [this](App&, Invocation call) {
      calls_.push_back(call.command);
      if (call.command != "snapshot") return false;
      call.resolve(nlohmann::ordered_json{{"daemon", "x"}});
      return true;
    };
  }

  // Each message gets a new Bridge, so only context_, hooks_, app_ and window_ (with its
  // listeners) carry state between calls. own_origin false stands for a message from a page other
  // than ours.
  Answer send(const nlohmann::json& message, bool own_origin = true) {
    Answer a;
    Bridge bridge(context_, hooks_, app_);
    // Capturing `a` by reference is sound only because the answer must come before handle returns.
    // The checks after this call catch an answer that is missing or comes twice.
    bridge.handle(window_, own_origin, message, [&](bool ok, nlohmann::ordered_json v) {
      EXPECT_FALSE(a.called) << "answered twice";
      a = {true, ok, std::move(v)};
    });
    EXPECT_TRUE(a.called) << message.dump();
    return a;
  }

  testing::FakeApp app_;
  config::AppContext context_;
  Hooks hooks_;
  FakeBridgeWindow window_;
  std::vector<std::string> calls_;
};

TEST_F(BridgeTest, ApplicationCommandsReachTheHookOnlyFromOurOwnPage) {
  auto a = send({{"cmd", "snapshot"}, {"args", nlohmann::json::object()}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value.dump(), R"({"daemon":"x"})");

  // The hook sees "snapshotx" and declines it, so the bridge reports it as not found.
  auto declined = send({{"cmd", "snapshotx"}});
  EXPECT_FALSE(declined.ok);
  EXPECT_EQ(declined.value, "command snapshotx not found");

  // Cleared so the emptiness check below covers only the foreign call.
  calls_.clear();
  // A foreign page is refused before the hook runs, and the refusal names the command.
  auto foreign = send({{"cmd", "snapshot"}}, false);
  EXPECT_FALSE(foreign.ok);
  EXPECT_NE(foreign.value.get<std::string>().find("snapshot"), std::string::npos);
  EXPECT_TRUE(calls_.empty()) << "a refused call must not reach the command";
}

TEST_F(BridgeTest, RefusedAndMalformedCallsAreAnsweredWithOneString) {
  struct Case {
    nlohmann::json message;
    std::string contains;
  };
  // The three plugin commands are well formed but have no grant in this context, so they are "not
  // allowed". The other cases fail decoding or an argument check, which names the bad field in
  // backticks.
  const Case cases[] = {
      {{{"cmd", "plugin:clipboard|write_text"}, {"args", {{"text", "x"}}}}, "plugin:clipboard|write_text not allowed"},
      {{{"cmd", "plugin:updater|check"}}, "plugin:updater|check not allowed"},
      {{{"cmd", "plugin:window|hide"}}, "plugin:window|hide not allowed"},
      {{{"cmd", 5}}, "invalid bridge message"},
      {nlohmann::json::array(), "invalid bridge message"},
      {{{"cmd", "snapshot"}, {"args", 3}}, "must be an object"},
      {{{"cmd", "plugin:window|set_size"}, {"args", {{"width", 320}}}}, "`height`"},
      {{{"cmd", "plugin:window|set_size"}, {"args", {{"width", -1}, {"height", 10}}}}, "`width`"},
      {{{"cmd", "plugin:event|listen"}, {"args", {{"event", "state"}}}}, "`handler`"},
  };
  for (const auto& c : cases) {
    auto a = send(c.message);
    EXPECT_FALSE(a.ok) << c.message.dump();
    ASSERT_TRUE(a.value.is_string()) << c.message.dump();
    EXPECT_NE(a.value.get<std::string>().find(c.contains), std::string::npos) << a.value.dump();
  }
  // No refused or malformed call may leave a side effect on the clipboard, the size or the window.
  EXPECT_TRUE(app_.clipboard_.texts.empty());
  EXPECT_TRUE(window_.sizes.empty());
  EXPECT_TRUE(app_.window->calls().empty());
}

TEST_F(BridgeTest, ListenersAndTheWindowSize) {
  EXPECT_TRUE(send({{"cmd", "plugin:event|listen"}, {"args", {{"event", "state"}, {"handler", 1}}}}).ok);
  EXPECT_TRUE(send({{"cmd", "plugin:event|listen"}, {"args", {{"event", "state"}, {"handler", 2}}}}).ok);
  // Removing id 1 leaves only handler 2 under "state". Listeners are kept per event name, so
  // "ticket" stays empty.
  EXPECT_TRUE(send({{"cmd", "plugin:event|unlisten"}, {"args", {{"event", "state"}, {"eventId", 1}}}}).ok);
  EXPECT_EQ(window_.listeners().ids("state"), (std::set<std::uint64_t>{2}));
  EXPECT_TRUE(window_.listeners().ids("ticket").empty());

  // A fractional logical size such as 412.5 reaches set_size unchanged.
  EXPECT_TRUE(send({{"cmd", "plugin:window|set_size"}, {"args", {{"width", 320}, {"height", 412.5}}}}).ok);
  ASSERT_EQ(window_.sizes.size(), 1u);
  EXPECT_EQ(window_.sizes[0], std::make_pair(320.0, 412.5));
  auto size = send({{"cmd", "plugin:window|inner_size"}});
  EXPECT_EQ(size.value.dump(), R"({"width":480,"height":270})");
}

// Every framework command, each granted here so that it reaches its
// handler: the exact answer, the exact argument refusals, and window
// failures passed on as their message.
TEST_F(BridgeTest, FrameworkCommandsAnswerExactly) {
  // Each grant names the panel window. Because every send builds its bridge from context_, the
  // grants hold for the rest of this test.
  for (const char* command : {"plugin:window|show", "plugin:window|hide", "plugin:window|set_focus",
                              "plugin:window|close", "plugin:window|set_position", "plugin:window|minimize",
                              "plugin:clipboard|write_text"})
    context_.permissions.allowed[command].push_back({true, "panel"});

  struct Case {
    const char* command;
    nlohmann::json args;
    bool ok;
    std::string answer;  // the JSON answer, dumped
  };
  // An empty args object for commands that take no arguments.
  const auto none = nlohmann::json::object();
  const Case cases[] = {
      {"plugin:app|name", none, true, R"("Zarn")"},
      {"plugin:app|version", none, true, '"' + context_.package.version.text() + '"'},
      {"plugin:app|identifier", none, true, R"("com.vantolquesmire.zarn")"},
      {"plugin:window|scale_factor", none, true, "1.5"},
      {"plugin:window|inner_size", none, true, R"({"width":480,"height":270})"},
      {"plugin:window|outer_size", none, true, R"({"width":320,"height":180})"},
      {"plugin:window|is_visible", none, true, "false"},
      {"plugin:window|is_focused", none, true, "true"},
      {"plugin:window|show", none, true, "null"},
      {"plugin:window|hide", none, true, "null"},
      {"plugin:window|set_focus", none, true, "null"},
      {"plugin:window|close", none, true, "null"},
      {"plugin:window|set_position", {{"x", -20}, {"y", 7}}, true, "null"},
      {"plugin:event|emit", {{"event", "ping"}, {"payload", {{"a", 1}}}}, true, "null"},
      {"plugin:event|emit", {{"event", "ping"}}, true, "null"},
      // Argument refusals.
      {"plugin:event|listen", {{"event", ""}, {"handler", 1}}, false,
       R"("invalid args `event` for command `plugin:event|listen`: expected a non-empty string")"},
      {"plugin:event|listen", {{"event", "state"}, {"handler", -1}}, false,
       R"("invalid args `handler` for command `plugin:event|listen`: expected a listener id")"},
      {"plugin:event|unlisten", {{"event", "state"}, {"handler", 1}}, false,
       R"("invalid args `eventId` for command `plugin:event|unlisten`: expected a listener id")"},
      {"plugin:event|unlisten", {{"event", 3}, {"eventId", 1}}, false,
       R"("invalid args `event` for command `plugin:event|unlisten`: expected a non-empty string")"},
      {"plugin:event|emit", {{"payload", 1}}, false,
       R"("invalid args `event` for command `plugin:event|emit`: expected a non-empty string")"},
      {"plugin:window|set_size", {{"width", "320"}, {"height", 10}}, false,
       R"("invalid args `width` for command `plugin:window|set_size`: expected a positive number of logical pixels")"},
      {"plugin:window|set_size", {{"width", 320}, {"height", 100000.5}}, false,
       R"("invalid args `height` for command `plugin:window|set_size`: expected a positive number of logical pixels")"},
      {"plugin:window|set_position", {{"x", 1.5}, {"y", 7}}, false,
       R"("invalid args `x` for command `plugin:window|set_position`: expected an integer")"},
      {"plugin:window|set_position", {{"x", 1}}, false,
       R"("invalid args `y` for command `plugin:window|set_position`: expected an integer")"},
      // Granted, yet nothing here runs it.
      {"plugin:window|minimize", none, false, R"("command plugin:window|minimize not found")"},
      {"plugin:clipboard|write_text", {{"text", "x"}}, false, R"("command plugin:clipboard|write_text not found")"},
  };
  // `answer` is compared as dumped JSON, so strings keep their quotes and a window action that
  // succeeds answers "null".
  for (const auto& c : cases) {
    auto a = send({{"cmd", c.command}, {"args", c.args}});
    EXPECT_EQ(a.ok, c.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(a.value.dump(), c.answer) << c.command << " " << c.args.dump();
  }
  // close is answered by FakeBridgeWindow::close, so it leaves no entry in this list. set_focus
  // shows up as "focus" and set_position as "move".
  EXPECT_EQ(app_.window->calls(), (std::vector<std::string>{"show", "hide", "focus", "move"}));
  // Negative coordinates are accepted and passed through unchanged.
  EXPECT_EQ(app_.window->position, (std::pair<std::int32_t, std::int32_t>{-20, 7}));
  // Both emits were recorded, the one with a payload and the one without.
  EXPECT_EQ(app_.recorder.payloads("ping").size(), 2u);
  // minimize and write_text were granted but have no handler, so they changed nothing.
  EXPECT_TRUE(window_.sizes.empty());
  EXPECT_TRUE(app_.clipboard_.texts.empty());

  // A window that fails answers with the failure's message.
  app_.window->fail_ops = app_.window->fail_size = app_.window->fail_visibility = true;
  app_.fail_emit = true;
  // Each failure comes back as the failing operation's own message, as a JSON string.
  const Case failures[] = {
      {"plugin:window|show", none, false, R"("show failed")"},
      {"plugin:window|set_position", {{"x", 0}, {"y", 0}}, false, R"("move failed")"},
      {"plugin:window|outer_size", none, false, R"("size query failed")"},
      {"plugin:window|is_visible", none, false, R"("visibility query failed")"},
      {"plugin:event|emit", {{"event", "ping"}}, false, R"("emit failed")"},
  };
  for (const auto& c : failures) {
    auto a = send({{"cmd", c.command}, {"args", c.args}});
    EXPECT_EQ(a.ok, c.ok) << c.command;
    EXPECT_EQ(a.value.dump(), c.answer) << c.command;
  }
}

// The permission tables name the framework's commands a second time: each
// one the tables know must have a handler, and each handler a permission.
TEST(FrameworkCommands, AreTheCommandsOfThePermissionTablesFrameworkGroups) {
  // Collects the commands of the non-plugin groups only, skipping permissions that name no
  // command.
  std::set<std::string> permitted;
  for (const auto& group : config::build_permission_tables().groups)
    for (const auto& p : group.permissions)
      if (!group.plugin && !p.command.empty()) permitted.insert(p.command);
  const auto names = framework_command_names();
  // The comparison is done as sets, so order and duplicates in either list do not matter.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), permitted);
}

TEST(EventScript, DeliversEscapedJsonToTheListenerIds) {
  // The input holds the real U+2028 character, while the raw-string expectation holds the
  // six-character escape. The script must escape that character but leaves "</script>" as it is.
  EXPECT_EQ(event_script({3, 7}, "state", nlohmann::ordered_json{{"notice", "a\u2028b</script>"}}),
            R"(window.__zarnEvent([3,7],{"event":"state","payload":{"notice":"a\u2028b</script>"}});)");
}

}  // namespace
}  // namespace zarn::desktop
