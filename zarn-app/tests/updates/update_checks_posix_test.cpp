// The shell's update checks with the real updater facility against a local
// HTTPS server.

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <condition_variable>
#include <mutex>

#include "desktop/updater/updater.hpp"
#include "zarn/log.hpp"
#include "shell/update_checks.hpp"
#include "shell/updates.hpp"
#include "support/fake_app.hpp"
#include "updates/https_fixture.hpp"
#include "shell/state.hpp"

namespace zarn::testing {
namespace {

using nlohmann::json;

// Spawns the coroutine on the fake app's executor and blocks the test thread on the future until
// it ends; with asio::use_future an exception thrown by the task is rethrown from get().
template <typename T>
T run(FakeApp& app, asio::awaitable<T> task) {
  return asio::co_spawn(app.executor(), std::move(task), asio::use_future).get();
}

// The "update" and "update-status" events, in order, as "event:payload".
std::vector<std::string> update_events(FakeApp& app) {
  // Every recorded event is joined with its payload, which has to hold a JSON string:
  // get<std::string> throws on any other payload.
  std::vector<std::string> out;
  for (auto& e : app.recorder.events()) out.push_back(e.event + ":" + e.payload.get<std::string>());
  return out;
}

class UpdateChecksTest : public ReleaseServerTest {
 protected:
  // Each test starts with the updater pointed at the fixture server's manifest route; tests that
  // need another endpoint call use_endpoint again.
  void SetUp() override { use_endpoint(release_->server.url("/download/latest.json")); }

  // Builds a fresh facility from the fixture's settings with only the endpoint replaced and
  // installs its updater in the fake app; the result is dereferenced, so these settings must yield
  // an updater.
  void use_endpoint(const std::string& endpoint) {
    desktop::updater::Settings s = release_->settings();
    s.endpoint = endpoint;
    app_.updater_.impl = *desktop::updater::make_facility(s)->updater();
  }

  // The manifest offers a download only for linux-x86_64, served by the same fixture server at
  // /zarn-app.
  static json manifest(const std::string& version) {
    return {{"version", version},
            {"platforms", {{"linux-x86_64", {{"url", release_->server.url("/zarn-app")}, {"signature", "c2ln"}}}}}};
  }
  // Replaces all of the server's routes with this one, so every following manifest request gets
  // this status and body until the next call.
  static void serve_manifest(int status, const std::string& body) {
    release_->server.set_routes({{"/download/latest.json", {{"status", status}, {"body", body}}}});
  }

  FakeApp app_;
  zarn::shell::ShellState state_;
};

// The app under test is at 0.1.5: an equal version, a lower one and a pre-release of 0.1.5 all
// count as current, while "0.1.5+1" counts as newer, is announced and is stored.
TEST_F(UpdateChecksTest, ManualCheckReportsItsCourse) {
  const std::string failed = "update check failed: ";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::vector<std::string> events;
    std::optional<std::string> stored;
    std::string stderr_line;  // empty: none
  } cases[] = {
      {"no content", 204, "", {"update-status:checking", "update-status:current"}, {}, ""},
      {"own version", 200, manifest("0.1.5").dump(), {"update-status:checking", "update-status:current"}, {}, ""},
      {"lower version", 200, manifest("0.1.4").dump(), {"update-status:checking", "update-status:current"}, {}, ""},
      {"pre-release of own version", 200, manifest("0.1.5-rc.1").dump(),
       {"update-status:checking", "update-status:current"}, {}, ""},
      {"own version with build part", 200, manifest("0.1.5+1").dump(),
       {"update-status:checking", "update:0.1.5+1"}, "0.1.5+1", ""},
      {"not found", 404, "", {"update-status:checking", "update-status:failed"}, {},
       failed + "the update server answered with status 404\n"},
      {"server error", 500, "", {"update-status:checking", "update-status:failed"}, {},
       failed + "the update server answered with status 500\n"},
      {"not a manifest", 200, "<html>maintenance</html>", {"update-status:checking", "update-status:failed"}, {},
       failed + "the update server's answer isn't a release manifest: not JSON\n"},
      {"newer release for other systems only", 200,
       json{{"version", "0.2.0"}, {"platforms", {{"windows-x86_64", {{"url", "https://h/x"}, {"signature", "s"}}}}}}
           .dump(),
       {"update-status:checking", "update-status:failed"}, {},
       failed + "the release 0.2.0 has no download for linux-x86_64\n"},
  };
  // Each case gets its own FakeApp and ShellState, so recorded events and a stored find from one
  // case never reach the next.
  for (auto& c : cases) {
    FakeApp app;
    zarn::shell::ShellState state;
    // The cases share the updater built in SetUp rather than building one each.
    app.updater_.impl = app_.updater_.impl;
    serve_manifest(c.status, c.body);
    ::testing::internal::CaptureStderr();
    // Stderr is captured around the check; a failed check must print exactly its one line, a
    // current or found one nothing.
    run(app, shell::manual_update_check(app, state));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_line) << c.name;
    EXPECT_EQ(update_events(app), c.events) << c.name;
    // update_available reports only what a found update stored, so it stays empty in every case
    // except the build-part one.
    EXPECT_EQ(shell::update_available(state), c.stored) << c.name;
  }
  // The server logs each request as the path, a tab and a second field; the last one must be the
  // manifest path with "application/json" there.
  auto requests = release_->server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back(), "/download/latest.json\tapplication/json");
}

TEST_F(UpdateChecksTest, ConnectionFailureFailsTheCheck) {
  // Nothing answers at closed_port() on loopback, so the connection itself fails.
  use_endpoint("https://127.0.0.1:" + std::to_string(closed_port()) + "/download/latest.json");
  ::testing::internal::CaptureStderr();
  run(app_, shell::manual_update_check(app_, state_));
  auto line = ::testing::internal::GetCapturedStderr();
  // rfind with position 0 is a starts-with test: only the prefix is fixed, the rest of the line is
  // the connection error's own text.
  EXPECT_EQ(line.rfind("update check failed: couldn't reach the update server: ", 0), 0u) << line;
  // Exactly one newline: the failure is printed once, as one line.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_EQ(update_events(app_), (std::vector<std::string>{"update-status:checking", "update-status:failed"}));
}

TEST_F(UpdateChecksTest, AFindStaysUntilANewerOneReplacesIt) {
  EXPECT_EQ(shell::update_available(state_), std::nullopt);

  serve_manifest(200, manifest("0.2.0").dump());
  // check_update yields a result holding true when it found a newer release; both layers must be
  // true here.
  auto found = run(app_, shell::check_update(app_, state_));
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(shell::update_available(state_), "0.2.0");
  // The pending record keeps the download URL taken from the manifest's linux-x86_64 entry.
  auto record = state_.updates.pending();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->download_url, release_->server.url("/zarn-app"));

  // Neither a failure, nor nothing new, nor an older release empties it.
  for (auto [status, body] : {std::pair{500, std::string()}, {204, ""}, {200, manifest("0.1.0").dump()}}) {
    // A 500, a 204 and an older 0.1.0 in turn; the captured stderr is only thrown away to keep the
    // output quiet.
    serve_manifest(status, body);
    ::testing::internal::CaptureStderr();
    run(app_, shell::manual_update_check(app_, state_));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(shell::update_available(state_), "0.2.0") << status;
  }

  // The same release found again is announced again.
  serve_manifest(200, manifest("0.2.0").dump());
  run(app_, shell::check_update(app_, state_));
  serve_manifest(200, manifest("0.3.0").dump());
  run(app_, shell::check_update(app_, state_));
  EXPECT_EQ(shell::update_available(state_), "0.3.0");
  // The "update" payloads are 0.2.0 from the first find, 0.2.0 again from the re-find, then 0.3.0;
  // the failed, empty and older checks in between added none.
  EXPECT_EQ(app_.recorder.payloads("update"), (std::vector<nlohmann::ordered_json>{"0.2.0", "0.2.0", "0.3.0"}));
}

TEST_F(UpdateChecksTest, TwoManualChecksAtOnceEachReport) {
  serve_manifest(200, manifest("0.2.0").dump());
  // Both checks run at once on the app's executor; neither waits for the other to finish.
  app_.spawn(shell::manual_update_check(app_, state_));
  app_.spawn(shell::manual_update_check(app_, state_));
  // Four events are two per check (checking, then the result); the size check after the counts
  // shows neither check sent extra events.
  ASSERT_TRUE(app_.recorder.wait_for([](auto& events) { return events.size() >= 4; }));
  auto events = update_events(app_);
  EXPECT_EQ(std::count(events.begin(), events.end(), "update-status:checking"), 2);
  EXPECT_EQ(std::count(events.begin(), events.end(), "update:0.2.0"), 2);
  EXPECT_EQ(events.size(), 4u);

  // After a 204 both checks report current, and the 0.2.0 found in the first round is still
  // stored.
  serve_manifest(204, "");
  app_.recorder.clear();
  app_.spawn(shell::manual_update_check(app_, state_));
  app_.spawn(shell::manual_update_check(app_, state_));
  ASSERT_TRUE(app_.recorder.wait_for([](auto& events) { return events.size() >= 4; }));
  events = update_events(app_);
  EXPECT_EQ(std::count(events.begin(), events.end(), "update-status:checking"), 2);
  EXPECT_EQ(std::count(events.begin(), events.end(), "update-status:current"), 2);
  EXPECT_EQ(shell::update_available(state_), "0.2.0");
}

TEST_F(UpdateChecksTest, LoopWaitsTheIntervalAfterEachCheckAndGoesOnAfterFailures) {
  serve_manifest(500, "");
  const std::string path = "/download/latest.json";
  // The server is shared with earlier tests, so arrivals are counted from this starting number.
  const auto before = release_->server.arrivals(path).size();
  // Each report with the number of checks the server had seen by then.
  std::mutex mutex;
  std::condition_variable reported;
  std::vector<std::pair<std::string, std::size_t>> reports;
  // The sink runs for each log record and reads the server's arrival count at that moment, pairing
  // every report with the number of checks the server had seen.
  log::set_sink([&](const log::Record& r) {
    const auto seen = release_->server.arrivals(path).size() - before;
    std::lock_guard lock(mutex);
    reports.emplace_back(std::string(r.message), seen);
    reported.notify_all();
  });
  const auto interval = std::chrono::milliseconds(600);
  const auto start = std::chrono::steady_clock::now();
  // The first value delays the first check by 50 ms; the second is the wait after each check.
  app_.spawn(shell::update_loop(app_, state_, {std::chrono::milliseconds(50), interval}));
  {
    std::unique_lock lock(mutex);
    // Waits up to 60 s for two reports; the assertion below catches a timeout.
    reported.wait_for(lock, std::chrono::seconds(60), [&] { return reports.size() >= 2; });
  }
  // The sink is cleared before the assertions because it captures the locals by reference, and
  // later log records must not reach them.
  log::set_sink({});

  const std::string failed = "update check failed: the update server answered with status 500";
  // Each failure is reported once, and the next check waits for the interval.
  ASSERT_EQ(reports.size(), 2u);
  // Report n arrives after exactly n checks: each failure is logged once, and no further check
  // starts before its report.
  EXPECT_EQ(reports[0], std::pair(failed, std::size_t{1}));
  EXPECT_EQ(reports[1], std::pair(failed, std::size_t{2}));
  const auto arrived = release_->server.arrivals(path);
  ASSERT_GE(arrived.size(), before + 2);
  EXPECT_GE(arrived[before] - start, std::chrono::milliseconds(50));
  // The second check arrives at least one interval (600 ms) after the first, although the first
  // failed.
  EXPECT_GE(arrived[before + 1] - arrived[before], interval);
  EXPECT_TRUE(app_.recorder.events().empty()) << "the loop sends no status";
}

}  // namespace
}  // namespace zarn::testing
