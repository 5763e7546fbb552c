// The native end of the bridge: decoding, the permission check before
// anything runs, the application's commands through the hook, and the
// framework's own commands.
#include <gtest/gtest.h>

#include "desktop/bridge.hpp"
#include "support/fake_app.hpp"

const zarn::config::AssetTables& zarn_ui_assets();

namespace zarn::desktop {
namespace {

class FakeBridgeWindow : public BridgeWindow {
 public:
  explicit FakeBridgeWindow(std::shared_ptr<testing::FakeWindow> w) : window_(std::move(w)) {}
  Window& window() override { return *window_; }
  Listeners& listeners() override { return listeners_; }
  double scale_factor() override { return 1.5; }
  Result<PhysicalSize> inner_size() override { return PhysicalSize{480, 270}; }
  Result<bool> is_focused() override { return true; }
  Result<void> set_size(double w, double h) override {
    sizes.emplace_back(w, h);
    return {};
  }
  Result<void> close() override { return {}; }

  std::vector<std::pair<double, double>> sizes;
  Listeners listeners_;

 private:
  std::shared_ptr<testing::FakeWindow> window_;
};

struct Answer {
  bool called = false, ok = false;
  nlohmann::ordered_json value;
};

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() : context_(config::build_app_context(zarn_ui_assets(), {})), window_(app_.window) {
    hooks_.command = [this](App&, Invocation call) {
      calls_.push_back(call.command);
      if (call.command != "snapshot") return false;
      call.resolve(nlohmann::ordered_json{{"daemon", "x"}});
      return true;
    };
  }

  Answer send(const nlohmann::json& message, bool own_origin = true) {
    Answer a;
    Bridge bridge(context_, hooks_, app_);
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

  auto declined = send({{"cmd", "snapshotx"}});
  EXPECT_FALSE(declined.ok);
  EXPECT_EQ(declined.value, "command snapshotx not found");

  calls_.clear();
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
  EXPECT_TRUE(app_.clipboard_.texts.empty());
  EXPECT_TRUE(window_.sizes.empty());
  EXPECT_TRUE(app_.window->calls().empty());
}

TEST_F(BridgeTest, ListenersAndTheWindowSize) {
  EXPECT_TRUE(send({{"cmd", "plugin:event|listen"}, {"args", {{"event", "state"}, {"handler", 1}}}}).ok);
  EXPECT_TRUE(send({{"cmd", "plugin:event|listen"}, {"args", {{"event", "state"}, {"handler", 2}}}}).ok);
  EXPECT_TRUE(send({{"cmd", "plugin:event|unlisten"}, {"args", {{"event", "state"}, {"eventId", 1}}}}).ok);
  EXPECT_EQ(window_.listeners().ids("state"), (std::set<std::uint64_t>{2}));
  EXPECT_TRUE(window_.listeners().ids("ticket").empty());

  EXPECT_TRUE(send({{"cmd", "plugin:window|set_size"}, {"args", {{"width", 320}, {"height", 412.5}}}}).ok);
  ASSERT_EQ(window_.sizes.size(), 1u);
  EXPECT_EQ(window_.sizes[0], std::make_pair(320.0, 412.5));
  auto size = send({{"cmd", "plugin:window|inner_size"}});
  EXPECT_EQ(size.value.dump(), R"({"width":480,"height":270})");
}

TEST(EventScript, DeliversEscapedJsonToTheListenerIds) {
  EXPECT_EQ(event_script({3, 7}, "state", nlohmann::ordered_json{{"notice", "a\u2028b</script>"}}),
            R"(window.__zarnEvent([3,7],{"event":"state","payload":{"notice":"a\u2028b</script>"}});)");
}

}  // namespace
}  // namespace zarn::desktop
