// The commands that reach the engine, against the real Engine driving the
// test engine (bin/zarn) over its real pipe, in a fresh data folder.

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "engine/engine.hpp"
#include "shell/settings.hpp"
#include "zarn/control/folders.hpp"
#include "shell/state.hpp"

namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using zarn::testing::call;
using zarn::testing::FakeApp;

// Each test gets a fresh sandbox, fake app and shell state, and starts its own engine through
// start; TearDown shuts it down.
class EngineCommands : public ::testing::Test {
 protected:
  void start(std::optional<std::uint64_t> limit = std::nullopt, const std::string& scenario = "{}",
             zarn::engine::EngineOptions options = {}) {
    // The scenario is set before Engine::start, so it is already in the environment when the
    // engine starts.
    dir.set_env("ZARN_TEST_SCENARIO", scenario);
    // The started engine is registered in the shell state, which is where every engine command
    // looks it up.
    state.set_engine(zarn::engine::Engine::start(app, app.executor(), limit, options));
  }
  // The test engine ends on Shutdown; a later test gets an engine of its own.
  void TearDown() override { zarn::testing::stop_engine(app, state); }
  std::string settings_text() {
    // A missing settings file reads as an empty string, so "unchanged" also covers a file that was
    // never written.
    std::ifstream in(zarn::shell::settings_path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool wait_ready() { return zarn::testing::wait_ready(app); }

  EngineCommands() { dir.set_env("LOCALAPPDATA", dir.path()); }

  zarn::testing::Sandbox dir{"shell"};
  FakeApp app;
  zarn::shell::ShellState state;
};

// Accepted limits run from 500000 to 1000000000 inclusive. A rejected value leaves both the
// engine's limit and the file as they were. A null value or a missing key clears the limit and
// writes null, and the file is two-space-indented JSON with no trailing newline.
TEST_F(EngineCommands, SharingLimitIsSavedBeforeItIsApplied) {
  start(2000000);
  EXPECT_EQ(call(app, state, "sharing_limit").value, 2000000);

  struct Case {
    json args;
    bool ok;
    std::optional<std::uint64_t> limit_after;  // what sharing_limit answers next
    std::string file_value;                    // "" = unchanged
  };
  // The rows build on one another: each rejected row expects 1000000000 because that is what the
  // last accepted row left behind.
  const Case cases[] = {
      {{{"limit", 500000}}, true, 500000, "500000"},
      {{{"limit", 1000000000}}, true, 1000000000, "1000000000"},
      {{{"limit", 499999}}, false, 1000000000, ""},
      {{{"limit", 1000000001}}, false, 1000000000, ""},
      {{{"limit", 0}}, false, 1000000000, ""},
      {{{"limit", 18446744073709551615u}}, false, 1000000000, ""},
      // Past 64 bits: in digits, and with the exponent the page's JSON writes from 1e21 up.
      {{{"limit", json::parse("18446744073709551616")}}, false, 1000000000, ""},
      {{{"limit", json::parse("100000000000000000000")}}, false, 1000000000, ""},
      {{{"limit", json::parse("1e+21")}}, false, 1000000000, ""},
      {{{"limit", json::parse("1.7976931348623157e308")}}, false, 1000000000, ""},
      {{{"limit", nullptr}}, true, std::nullopt, "null"},
      {{{"limit", 2500000}}, true, 2500000, "2500000"},
      {json::object(), true, std::nullopt, "null"},
      {{{"limit", 2500000}}, true, 2500000, "2500000"},
      {{{"limit", 2500000}}, true, 2500000, "2500000"},  // the same value again
  };
  for (const auto& c : cases) {
    // Read on each pass, so an unchanged file is compared with what the previous row left.
    const auto before = settings_text();
    auto a = call(app, state, "set_sharing_limit", c.args);
    ASSERT_TRUE(a.answered) << c.args;
    EXPECT_EQ(a.ok, c.ok) << c.args << " " << a.value;
    // Every rejected number, including those past 64 bits, gets the same range text.
    EXPECT_EQ(a.value, c.ok ? json(nullptr) : json("Enter a limit from 0.5 to 1000 Mbit/s.")) << c.args;
    auto limit = call(app, state, "sharing_limit").value;
    EXPECT_EQ(limit, c.limit_after ? json(*c.limit_after) : json(nullptr)) << c.args;
    if (c.file_value.empty()) {
      EXPECT_EQ(settings_text(), before) << c.args;
    } else {
      EXPECT_EQ(settings_text(), "{\n  \"sharing_limit_bps\": " + c.file_value + "\n}") << c.args;
    }
  }
}

// Twenty saves are sent without waiting. Their answers must come in call order, all succeed, and
// none arrive on the test thread, and the last value, 500000 + 20 - 1 = 500019, must end up in
// both the file and the engine.
TEST_F(EngineCommands, SavesLeaveTheUiThreadAndKeepTheirOrder) {
  start(2000000);
  // Calls made one after another without waiting, as typing pauses make them.
  struct Outcome {
    std::thread::id thread;
    bool ok = false;
  };
  std::mutex mutex;
  std::vector<int> order;
  std::map<int, Outcome> outcomes;
  std::condition_variable answered;
  const int calls = 20;
  for (int i = 0; i < calls; ++i) {
    // The callback fills the shared locals under the mutex and wakes the waiter after each answer.
    zarn::desktop::Invocation inv{"set_sharing_limit", {{"limit", 500000 + i}}, [&, i](bool ok, json) {
                                    std::lock_guard lock(mutex);
                                    order.push_back(i);
                                    outcomes[i] = {std::this_thread::get_id(), ok};
                                    answered.notify_all();
                                  }};
    // handle_command returns true as soon as it takes the call, before the save is answered.
    ASSERT_TRUE(zarn::shell::handle_command(app, state, std::move(inv)));
  }
  std::unique_lock lock(mutex);
  // The predicate guards against spurious wakeups; the test waits at most 20 s for all 20 answers.
  ASSERT_TRUE(answered.wait_for(lock, 20s, [&] { return static_cast<int>(order.size()) == calls; }));
  for (int i = 0; i < calls; ++i) {
    EXPECT_EQ(order[i], i);
    EXPECT_TRUE(outcomes[i].ok) << i;
    // An answer on a thread other than the caller's shows that the save ran away from the calling
    // thread.
    EXPECT_NE(outcomes[i].thread, std::this_thread::get_id()) << i << ": answered on the calling thread";
  }
  lock.unlock();
  EXPECT_EQ(settings_text(), "{\n  \"sharing_limit_bps\": " + std::to_string(500000 + calls - 1) + "\n}");
  EXPECT_EQ(call(app, state, "sharing_limit").value, 500000 + calls - 1);
}

TEST_F(EngineCommands, AFailedSaveKeepsTheEngineLimit) {
  start(2000000);
  // A non-empty folder where the file goes: the rename cannot replace it.
  std::filesystem::create_directories(zarn::shell::settings_path() / "inside");
  auto a = call(app, state, "set_sharing_limit", {{"limit", 3000000}});
  EXPECT_FALSE(a.ok);
  const auto text = a.value.get<std::string>();
  EXPECT_EQ(text.rfind("Couldn't save the limit: ", 0), 0u) << text;
  EXPECT_NE(text.find("(os error "), std::string::npos) << text;
  EXPECT_EQ(call(app, state, "sharing_limit").value, 2000000);
}

TEST_F(EngineCommands, SnapshotPlayAndStop) {
  start();
  auto snap = call(app, state, "snapshot");
  ASSERT_TRUE(snap.ok);
  ASSERT_TRUE(snap.value.is_object());
  std::vector<std::string> keys;
  for (auto& [k, v] : snap.value.items()) keys.push_back(k);
  // ordered_json keeps keys in insertion order, so this checks both which keys are present and
  // their order.
  EXPECT_EQ(keys, (std::vector<std::string>{"daemon", "streams", "notice"}));

  auto a = call(app, state, "play", {{"ticket", "zarn1shellcommands"}});
  ASSERT_TRUE(a.answered);
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, nullptr);

  a = call(app, state, "play", {{"ticket", "not a ticket"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "That doesn't look like a Zarn ticket.");
  a = call(app, state, "play", {{"ticket", ""}});  // passed on unchanged; the engine refuses it
  EXPECT_EQ(a.value, "That doesn't look like a Zarn ticket.");

  // The engine's own error text for a stream it doesn't run, verbatim.
  a = call(app, state, "stop", {{"stream", "no-such-stream"}});
  ASSERT_TRUE(a.answered);
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.value.is_string());
  EXPECT_FALSE(a.value.get<std::string>().empty());

  // The stream's row shows up in the snapshot; stopping it succeeds.
  std::string stream;
  // Waits for the first state event with a non-empty stream list and takes that stream's id; the
  // "template" keyword is needed because the element type depends on the generic lambda's
  // parameter.
  ASSERT_TRUE(app.recorder.wait_for([&](const auto& events) {
    for (auto& e : events)
      if (e.event == "state" && !e.payload["streams"].empty()) {
        stream = e.payload["streams"][0]["stream"].template get<std::string>();
        return true;
      }
    return false;
  }));
  a = call(app, state, "stop", {{"stream", stream}});
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, nullptr);
}

// After Shutdown, play and stop get the fixed text. The snapshot still answers, and the limit can
// still be saved and read back without a running engine task.
TEST_F(EngineCommands, AfterTheEngineTaskEndedPlayAndStopSayItIsNotRunning) {
  start();
  ASSERT_TRUE(wait_ready());
  zarn::testing::run(app, state.engine()->shutdown());
  for (auto [name, key] : {std::pair{"play", "ticket"}, std::pair{"stop", "stream"}}) {
    auto a = call(app, state, name, {{key, "zarn1x"}});
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.value, "Zarn's background engine isn't running.") << name;
  }
  // The last snapshot and the limit stay readable.
  EXPECT_TRUE(call(app, state, "snapshot").ok);
  EXPECT_TRUE(call(app, state, "set_sharing_limit", {{"limit", 600000}}).ok);
  EXPECT_EQ(call(app, state, "sharing_limit").value, 600000);
}

TEST_F(EngineCommands, QuitAnswersAtOnceAndExitsWithZero) {
  start();
  ASSERT_TRUE(wait_ready());
  // The 1 s limit on the call makes quit's answer due at once, before the exit happens.
  auto a = call(app, state, "quit", json::object(), 1s);
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.value, nullptr);
  EXPECT_EQ(app.wait_exit(10s), 0);
  // The engine received Shutdown: play now finds no engine task.
  EXPECT_EQ(call(app, state, "play", {{"ticket", "zarn1x"}}).value, "Zarn's background engine isn't running.");
}

// The scenario attaches a silence action to Shutdown, and the engine would exit on its own only
// after 10000 ms. shutdown_limit caps the wait at 300 ms, so the exit must come after the bound
// but without waiting for the engine.
TEST_F(EngineCommands, QuitWhileTheEngineDoesNotAnswerExitsAfterTheBound) {
  zarn::engine::EngineOptions options;
  options.shutdown_limit = 300ms;
  start(std::nullopt, R"({"exit_after_ms": 10000, "rules": [{"on": "Shutdown", "do": [{"silence": true}]}]})", options);
  ASSERT_TRUE(wait_ready());
  const auto t0 = std::chrono::steady_clock::now();
  // Not quitting before the call, so the change below comes from quit itself.
  EXPECT_FALSE(state.quitting());
  auto a = call(app, state, "quit", json::object(), 1s);
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.value, nullptr);
  // Begun as it is answered: from now on second launches are not taken.
  EXPECT_TRUE(state.quitting());
  EXPECT_EQ(app.wait_exit(10s), 0);
  // Checked against 250 ms, below the 300 ms bound.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);
}

// An updater whose release is installed by an installer that replaces the
// program on its own, as on Windows.
class ReplacingInstaller final : public zarn::desktop::Updater {
 public:
  // No release is found by a check; download gives two bytes and install reports that the program
  // will exit.
  asio::awaitable<zarn::Result<std::optional<zarn::desktop::UpdateRecord>>> check() override {
    co_return std::nullopt;
  }
  asio::awaitable<zarn::Result<std::vector<std::uint8_t>>> download(const zarn::desktop::UpdateRecord&) override {
    co_return std::vector<std::uint8_t>{'M', 'Z'};
  }
  asio::awaitable<zarn::Result<zarn::desktop::AfterInstall>> install(const zarn::desktop::UpdateRecord&,
                                                                     std::vector<std::uint8_t>) override {
    co_return zarn::desktop::AfterInstall::exit;
  }
};

// A stored version lets install_update proceed without a check. An installer answering exit must
// end the app with code 0 and no restart, and must shut the engine down as quit does.
TEST_F(EngineCommands, AnInstallerThatReplacesTheProgramEndsItAsAQuitDoes) {
  start();
  ASSERT_TRUE(wait_ready());
  app.updater_.impl = std::make_shared<ReplacingInstaller>();
  state.updates.store({"0.2.0"});
  call(app, state, "install_update", json::object(), 1s);
  EXPECT_EQ(app.wait_exit(10s), 0);
  EXPECT_EQ(app.restarts, 0);
  EXPECT_EQ(call(app, state, "play", {{"ticket", "zarn1x"}}).value, "Zarn's background engine isn't running.");
}

}  // namespace
