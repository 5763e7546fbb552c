// The engine task against the real test engine over the real control pipe.
// Each test gets a data folder of its own (LOCALAPPDATA), so its own pipe.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "engine/engine.hpp"
#include "engine/launch.hpp"
#include "engine/remembered.hpp"
#include "support/fake_app.hpp"
#include "support/files.hpp"
#include "support/sandbox.hpp"
#include "zarn/control/folders.hpp"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

using namespace zarn::engine;
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;
using zarn::testing::read_file;
using Clock = std::chrono::steady_clock;

namespace {

const char* kNotRunningText = "Zarn's background engine isn't running.";

// Polls `done` until it holds; false after `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

struct EngineTask : ::testing::Test {
  // First, so the folder goes only after the destructor has shut the engine
  // down. Its random name keeps an engine left by another test (process ids
  // repeat soon under Wine) from ever serving this test's pipe.
  zarn::testing::Sandbox sandbox{"engine-test"};
  const fs::path& home = sandbox.path();
  zarn::testing::RecordingEmitter app;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  std::shared_ptr<Engine> engine;
  std::atomic<int> spawns{0};
  std::atomic<bool> spawn_fails{false};
  // The engines the task launched, and how many launches found an earlier
  // one still running.
  std::mutex launched_mutex;
  std::vector<EngineProcess> launched;
  std::atomic<int> launched_beside{0};

  EngineTask() {
    sandbox.set_env("LOCALAPPDATA", home);
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~EngineTask() override {
    if (engine) run(engine->shutdown());
    engine.reset();
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
    for (const auto& p : launched) (void)p.end();
  }

  static EngineOptions fast() {
    EngineOptions o;
    o.retry_pause = 300ms;
    o.shutdown_limit = 1000ms;
    return o;
  }

  void start(json scenario = json::object(), EngineOptions o = fast(), std::optional<std::uint64_t> limit = {}) {
    set_scenario(std::move(scenario));
    if (!o.spawn) o.spawn = counted_spawn();
    engine = Engine::start(app, io.get_executor(), limit, o);
  }

  void set_scenario(json scenario) {
    // A safety net: an engine left behind by a failing test ends by itself.
    if (!scenario.contains("exit_after_ms")) scenario["exit_after_ms"] = 30000;
    sandbox.set_env("ZARN_TEST_SCENARIO", scenario.dump());
  }
  std::function<zarn::Result<EngineProcess>()> counted_spawn() {
    return [this]() -> zarn::Result<EngineProcess> {
      ++spawns;
      if (spawn_fails) return zarn::fail("spawning is off");
      auto p = spawn_daemon();
      if (p) {
        std::lock_guard lock(launched_mutex);
        for (const auto& earlier : launched) launched_beside += earlier.running();
        launched.push_back(*p);
      }
      return p;
    };
  }
  std::size_t launch_count() {
    std::lock_guard lock(launched_mutex);
    return launched.size();
  }

  // An earlier run of Zarn on a runtime of its own: it launches the engine
  // and is gone, as after a quit, while the engine it launched goes on.
  EngineProcess earlier_run(json scenario) {
    set_scenario(std::move(scenario));
    zarn::testing::RecordingEmitter earlier_app;
    asio::io_context earlier_io;
    auto earlier_work = asio::make_work_guard(earlier_io);
    std::thread runtime([&] { earlier_io.run(); });
    auto o = fast();
    o.spawn = counted_spawn();
    auto earlier = Engine::start(earlier_app, earlier_io.get_executor(), {}, o);
    const bool launched_one =
        eventually([&] { return launch_count() == 1 && fs::exists(zarn::control::data_dir() / "engine-process"); });
    earlier.reset();
    earlier_work.reset();
    earlier_io.stop();
    runtime.join();
    EXPECT_TRUE(launched_one);
    std::lock_guard lock(launched_mutex);
    return launched.at(0);
  }

  template <typename T>
  T run(asio::awaitable<T> a) {
    return asio::co_spawn(io, std::move(a), asio::use_future).get();
  }
  template <typename T>
  std::future<T> begin(asio::awaitable<T> a) {
    return asio::co_spawn(io, std::move(a), asio::use_future);
  }

  std::vector<ordered_json> states() { return app.payloads("state"); }
  // Waits until the latest "state" satisfies `pred`.
  bool wait_state(const std::function<bool(const ordered_json&)>& pred, std::chrono::milliseconds limit = 10s) {
    return app.wait_for(
        [&](const std::vector<zarn::testing::EmittedEvent>& ev) {
          for (auto it = ev.rbegin(); it != ev.rend(); ++it)
            if (it->event == "state") return pred(it->payload);
          return false;
        },
        limit);
  }
  bool wait_daemon(const std::string& state, std::chrono::milliseconds limit = 10s) {
    return wait_state([&](const ordered_json& s) { return s["daemon"]["state"] == state; }, limit);
  }
  bool saw_daemon(const std::string& state) {
    for (auto& s : states())
      if (s["daemon"]["state"] == state) return true;
    return false;
  }

  fs::path data() { return zarn::control::data_dir(); }
  // The requests the engine received, from its log.
  std::vector<json> requests(const std::string& type = {}) {
    std::vector<json> out;
    std::istringstream in(read_file(data() / "daemon.log"));
    const std::string mark = "test-engine: request ";
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(mark, 0) != 0) continue;
      auto j = json::parse(line.substr(mark.size()), nullptr, false);
      if (!j.is_discarded() && (type.empty() || j.value("type", "") == type)) out.push_back(j);
    }
    return out;
  }
};

}  // namespace

TEST_F(EngineTask, LaunchesTheEngineAndPlaysAndStopsStreams) {
  start(json::object(), fast(), 700000);
  ASSERT_TRUE(wait_daemon("Ready"));
  EXPECT_EQ(spawns, 1);
  EXPECT_FALSE(saw_daemon("Failed"));

  // Success comes only after the first statistics: the row is already there.
  auto played = run(engine->play("zarn1-alpha"));
  ASSERT_TRUE(played) << played.error();
  auto snap = engine->snapshot();
  ASSERT_EQ(snap.streams.size(), 1u);
  const auto id = snap.streams[0].stream;
  EXPECT_EQ(snap.streams[0].url.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(snap.streams[0].phase, StreamPhase::Joining);
  auto plays = requests("Play");
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_EQ(plays[0]["upload_cap_bps"], 700000);  // the current limit travels with Play

  // The same ticket again: the same stream, still one row.
  ASSERT_TRUE(run(engine->play("zarn1-alpha")));
  EXPECT_EQ(engine->snapshot().streams.size(), 1u);

  // The row goes once the engine reports the stream stopped; User sets no notice.
  ASSERT_TRUE(run(engine->stop(id)));
  ASSERT_TRUE(wait_state([](const ordered_json& s) { return s["streams"].empty(); }));
  EXPECT_TRUE(engine->snapshot().notice == std::nullopt);

  auto again = run(engine->stop(id));
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("(UnknownStream)"), std::string::npos) << again.error();
}

TEST_F(EngineTask, PlayFailuresAndTheNoticeThatPlayClears) {
  start({{"rules",
          {{{"on", "Subscribe"},
            {"do", {{{"answer", true}}, {{"send", {{"type", "Stopped"}, {"stream", "ghost"}, {"reason", "Idle"}}}}}}},
           {{"on", "Play"}, {"times", 1}, {"do", {{{"reply", {{"kind", "Done"}}}}}}},
           // Rules count only the requests they see: this one sees the second Play first.
           {{"on", "Play"}, {"times", 1},
            {"do", {{{"error", {{"code", "Engine"}, {"message", "disk full"}}}}}}}}}});
  // A Stopped for an id without a row still sets the notice.
  ASSERT_TRUE(wait_state([](const ordered_json& s) {
    return s["daemon"]["state"] == "Ready" && s["notice"] == "Stream stopped because no player was using it.";
  }));
  struct Case {
    const char* ticket;
    const char* text;
  } cases[] = {
      {"zarn1-a", "Zarn's background engine gave an unexpected answer."},
      {"zarn1-b", "Couldn't start the stream: disk full (Engine)"},
      {"not a ticket", "That doesn't look like a Zarn ticket."},
  };
  for (const auto& c : cases) {
    auto r = run(engine->play(c.ticket));
    ASSERT_FALSE(r) << c.ticket;
    EXPECT_EQ(r.error(), c.text);
    EXPECT_EQ(engine->snapshot().notice, std::nullopt) << c.ticket;
  }
  EXPECT_TRUE(engine->snapshot().streams.empty());
}

TEST_F(EngineTask, PipeServedLateConnectsOnALaterTry) {
  start({{"serve_delay_ms", 250}});
  const auto t0 = Clock::now();
  ASSERT_TRUE(wait_daemon("Ready"));
  EXPECT_GE(Clock::now() - t0, 250ms);
  // Within the one launch wait: no failure shown, no second launch.
  EXPECT_EQ(spawns, 1);
  EXPECT_FALSE(saw_daemon("Failed"));
}

TEST_F(EngineTask, EngineThatNeverServesIsWaitedForAndNotLaunchedAgainWhileItRuns) {
  auto o = fast();
  o.launch_deadline = 600ms;
  o.retry_pause = 300ms;
  start({{"serve_delay_ms", 60000}, {"exit_after_ms", 3000}}, o);
  const std::string text = "the background engine did not start";
  ASSERT_TRUE(wait_daemon("Failed"));
  EXPECT_EQ(states().back()["daemon"]["message"], text);
  EXPECT_EQ(read_file(data() / "engine-error.log"), text);
  ASSERT_TRUE(wait_daemon("Starting"));
  // The pause between the two, by the times the states were sent.
  {
    std::optional<Clock::time_point> failed_at, starting_at;
    for (const auto& e : app.events()) {
      if (e.event != "state") continue;
      const auto& state = e.payload["daemon"]["state"];
      if (state == "Failed" && !failed_at) failed_at = e.at;
      if (state == "Starting" && failed_at && !starting_at) starting_at = e.at;
    }
    ASSERT_TRUE(failed_at && starting_at);
    EXPECT_GE(*starting_at - *failed_at, 300ms);
  }

  // While the engine we launched still runs, later attempts wait for its
  // pipe again instead of piling up more engines, and say so.
  const std::string waiting = text + ": still waiting for the engine started before (process ";
  ASSERT_TRUE(wait_state([&](const ordered_json& s) {
    return s["daemon"]["state"] == "Failed" && s["daemon"]["message"].get<std::string>().rfind(waiting, 0) == 0;
  }));
  EXPECT_EQ(read_file(data() / "engine-error.log").rfind(waiting, 0), 0u);
  EXPECT_EQ(spawns, 1);
  // Once it has ended, the next attempt launches a new one.
  EXPECT_TRUE(app.wait_for([&](auto&) { return spawns >= 2; }, 8s));
}

TEST_F(EngineTask, AHungEngineIsEndedAfterTheBoundAndLaunchedAgainNeverBesideIt) {
  auto o = fast();
  o.launch_deadline = 500ms;
  o.retry_pause = 200ms;
  o.hung_limit = 1500ms;
  start({{"serve", false}, {"exit_after_ms", 10000}}, o);
  const std::string ended = "the background engine did not start: the engine started before (process ";
  const std::string tail = ") had not opened its pipe after 1500 ms, so it was ended and is launched again";
  auto message = [](const ordered_json& s) {
    const auto& daemon = s["daemon"];
    return daemon.contains("message") && daemon["message"].is_string() ? daemon["message"].get<std::string>()
                                                                       : std::string();
  };
  ASSERT_TRUE(wait_state([&](const ordered_json& s) { return message(s).rfind(ended, 0) == 0; }));
  unsigned long first = 0;
  {
    std::lock_guard lock(launched_mutex);
    ASSERT_EQ(launched.size(), 1u);
    first = launched[0].pid();
    EXPECT_FALSE(launched[0].running()) << "ended and reaped before the failure is shown";
  }
  EXPECT_EQ(message(states().back()), ended + std::to_string(first) + tail);
  EXPECT_EQ(read_file(data() / "engine-error.log"), ended + std::to_string(first) + tail);
  // Until then the attempts waited for it without launching another.
  bool waited = false;
  for (auto& st : states()) waited = waited || message(st).find(": still waiting for the engine started before") != std::string::npos;
  EXPECT_TRUE(waited);

  // The next attempt launches a new one, which goes the same way.
  auto count = [&] {
    std::lock_guard lock(launched_mutex);
    return launched.size();
  };
  ASSERT_TRUE(app.wait_for([&](auto&) { return count() >= 3; }, 15s));
  EXPECT_EQ(launched_beside, 0);
}

TEST_F(EngineTask, AnEngineAnEarlierRunLaunchedIsWaitedForAndEndedWhenHungNeverRunBesideANewOne) {
  const json hung = {{"serve", false}, {"exit_after_ms", 30000}};
  const auto earlier = earlier_run(hung);
  ASSERT_TRUE(earlier.identity());
  EXPECT_EQ(parse_engine_record(read_file(data() / "engine-process")), earlier.identity());
  ASSERT_TRUE(earlier.running());

  // Zarn opened again finds it without a pipe: it waits for it, as for one
  // it launched, and launches none beside it.
  auto o = fast();
  o.launch_deadline = 500ms;
  o.retry_pause = 200ms;
  o.hung_limit = 1500ms;
  start(hung, o);
  const std::string pid = std::to_string(earlier.pid());
  const std::string waiting =
      "the background engine did not start: still waiting for the engine started before (process " + pid +
      ") to open its pipe";
  const std::string ended = "the background engine did not start: the engine started before (process " + pid +
                            ") had not opened its pipe after 1500 ms, so it was ended and is launched again";
  auto message = [](const ordered_json& s) {
    const auto& daemon = s["daemon"];
    return daemon.contains("message") && daemon["message"].is_string() ? daemon["message"].get<std::string>()
                                                                       : std::string();
  };
  ASSERT_TRUE(wait_state([&](const ordered_json& s) { return message(s) == waiting; }));
  EXPECT_EQ(launch_count(), 1u);

  // Hung for the whole bound: ended, and only then a new one launched,
  // which the record names from then on.
  ASSERT_TRUE(wait_state([&](const ordered_json& s) { return message(s) == ended; }));
  EXPECT_TRUE(eventually([&] { return !earlier.running(); }));
  ASSERT_TRUE(eventually([&] { return launch_count() >= 2; }));
  EXPECT_EQ(launched_beside, 0);
  std::lock_guard lock(launched_mutex);
  EXPECT_EQ(parse_engine_record(read_file(data() / "engine-process")), launched[1].identity());
}

TEST_F(EngineTask, ARecordWhoseProcessIdNowBelongsToAnotherProcessEndsNothing) {
  // This test's own process got the id: its start is not the recorded one.
#ifdef _WIN32
  const auto self = static_cast<unsigned long>(::_getpid());
#else
  const auto self = static_cast<unsigned long>(::getpid());
#endif
  std::filesystem::create_directories(data());
  std::ofstream(data() / "engine-process", std::ios::binary) << engine_record_text({self, "0"});
  start();
  ASSERT_TRUE(wait_daemon("Ready"));
  EXPECT_EQ(spawns, 1);
  std::lock_guard lock(launched_mutex);
  EXPECT_EQ(parse_engine_record(read_file(data() / "engine-process")), launched.at(0).identity());
}

TEST_F(EngineTask, AnExceptionCostsOneAttemptNotTheTask) {
  std::atomic<int> calls{0};
  auto o = fast();
  o.spawn = [&]() -> zarn::Result<EngineProcess> {
    if (++calls == 1) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
    return spawn_daemon();
  };
  start(json::object(), o);
  ASSERT_TRUE(wait_daemon("Failed"));
  const std::string text = states().back()["daemon"]["message"];
  EXPECT_EQ(text.rfind("the engine task failed: thread", 0), 0u) << text;
  ASSERT_TRUE(wait_daemon("Ready"));
  EXPECT_TRUE(run(engine->play("zarn1-a")));
}

// A failed attempt shows its error's full text and writes the same text to
// engine-error.log before the state says "Failed".
void expect_failure(EngineTask& t, const json& scenario, EngineOptions o, const std::string& text) {
  t.start(scenario, o);
  const auto t0 = Clock::now();
  ASSERT_TRUE(t.wait_daemon("Failed"));
  EXPECT_LT(Clock::now() - t0, 3s);
  EXPECT_EQ(t.states().back()["daemon"]["message"], text);
  EXPECT_EQ(read_file(t.data() / "engine-error.log"), text);
}

TEST_F(EngineTask, MissingEngineFileIsShownAndLogged) {
  const auto missing = fs::path(ZARN_BIN_DIR) / "no-such-engine";
  auto o = fast();
  o.spawn = [missing] { return spawn_daemon_at(missing); };
  expect_failure(*this, json::object(), o, "starting " + path_text(missing) + ": " + zarn::Error::os(2).message());
}

TEST_F(EngineTask, ConnectionErrorDuringTheLaunchWaitEndsTheAttemptAtOnce) {
  expect_failure(*this,
                 {{"exit_after_ms", 3000},
                  {"rules",
                   {{{"on", "Hello"},
                     {"do", {{{"error", {{"code", "VersionMismatch"}, {"message", "unsupported version"}}}}}}}}}},
                 fast(), "unsupported version (VersionMismatch)");
  EXPECT_EQ(spawns, 1);
}

TEST_F(EngineTask, FailedSubscribeOrListStartsANewAttemptWithoutFailed) {
  start({{"rules", {{{"on", "List"}, {"times", 1}, {"do", {{{"error", {{"code", "Engine"}, {"message", "x"}}}}}}},
                    {{"on", "Subscribe"}, {"times", 1}, {"do", {{{"close", true}}}}}}}});
  ASSERT_TRUE(wait_daemon("Ready"));
  EXPECT_FALSE(saw_daemon("Failed"));
  EXPECT_EQ(spawns, 1);
  EXPECT_EQ(requests("Hello").size(), 3u);  // two lost attempts, then the third connects
  EXPECT_FALSE(fs::exists(data() / "engine-error.log"));
}

TEST_F(EngineTask, ListAnswers) {
  const json stats = {{"kind", "Stats"}, {"stats", {{"pieces", 1}}}};
  struct Case {
    const char* name;
    json list_reply;
    std::vector<std::pair<std::string, std::string>> rows;  // id, url
  } cases[] = {
      {"another kind", {{"kind", "Done"}}, {}},
      {"repeated ids keep the first",
       {{"kind", "Streams"},
        {"streams", {{{"stream", "b"}, {"url", "u1"}, {"name", "B"}}, {{"stream", "a"}, {"url", "u2"}},
                     {{"stream", "b"}, {"url", "u3"}}}}},
       {{"a", "u2"}, {"b", "u1"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.clear();
    start({{"rules", {{{"on", "List"}, {"do", {{{"reply", c.list_reply}}}}}, {{"on", "Stats"}, {"do", {{{"reply", stats}}}}}}}});
    ASSERT_TRUE(wait_daemon("Ready"));
    // The rows come with the listing before "Ready"; their phase with the
    // first statistics.
    ASSERT_TRUE(wait_state([&](const ordered_json& s) {
      if (s["streams"].size() != c.rows.size()) return false;
      for (const auto& row : s["streams"])
        if (row["phase"] != "Live") return false;
      return true;
    }));
    auto snap = engine->snapshot();
    ASSERT_EQ(snap.streams.size(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(snap.streams[i].stream, c.rows[i].first);
      EXPECT_EQ(snap.streams[i].url, c.rows[i].second);
      EXPECT_EQ(snap.streams[i].phase, StreamPhase::Live);
    }
    if (c.rows.size() == 2) {
      EXPECT_EQ(snap.streams[1].name, "B");
    }
    run(engine->shutdown());
    engine.reset();
  }
}

TEST_F(EngineTask, LimitChanges) {
  start({{"rules", {{{"on", "SetUploadCap"}, {"skip", 1}, {"times", 1},
                     {"do", {{{"error", {{"code", "Engine"}, {"message", "nope"}}}}}}},
                    {{"on", "SetUploadCap"}, {"skip", 2}, {"times", 1},
                     {"do", {{{"error", {{"code", "UnknownStream"}, {"message", "gone"}}}}}}}}}});
  ASSERT_TRUE(wait_daemon("Ready"));

  // No streams: nothing is requested (nothing to wait for but a while).
  engine->set_sharing_limit(1000);
  EXPECT_EQ(engine->sharing_limit(), 1000u);
  EXPECT_FALSE(app.wait_for([&](auto&) { return !requests("SetUploadCap").empty(); }, 1s));

  for (auto t : {"zarn1-x", "zarn1-y", "zarn1-z"}) ASSERT_TRUE(run(engine->play(t)));
  auto ids = engine->snapshot().streams;
  ASSERT_EQ(ids.size(), 3u);

  // The limit requests for the streams (a limit of 1000 taken after a Play
  // would add one for it).
  auto caps = [&](std::size_t n) {
    auto sent = [&] {
      auto all = requests("SetUploadCap");
      std::erase_if(all, [](const json& r) { return r["upload_cap_bps"] == 1000; });
      return all;
    };
    EXPECT_TRUE(app.wait_for([&](auto&) { return sent().size() >= n; }, 10s));
    return sent();
  };
  // The second request fails: every stream is still asked, the notice says
  // so once the round is over.
  engine->set_sharing_limit(500000);
  ASSERT_TRUE(wait_state([](const ordered_json& s) { return s["notice"] == kLimitNotice; }));
  auto sent = caps(3);
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i]["stream"], ids[i].stream);
    EXPECT_EQ(sent[i]["upload_cap_bps"], 500000);
  }

  // The same value again is sent again; an UnknownStream answer counts as applied.
  engine->set_sharing_limit(500000);
  ASSERT_TRUE(wait_state([](const ordered_json& s) { return s["notice"].is_null(); }));
  EXPECT_EQ(caps(6).size(), 6u);

  // No value: the streams get a null cap.
  engine->set_sharing_limit(std::nullopt);
  sent = caps(9);
  EXPECT_TRUE(sent.back()["upload_cap_bps"].is_null());
  EXPECT_EQ(engine->sharing_limit(), std::nullopt);
}

TEST_F(EngineTask, ShutdownEndsTheTask) {
  auto o = fast();
  o.shutdown_limit = 30s;
  start(json::object(), o);
  ASSERT_TRUE(wait_daemon("Ready"));
  run(engine->shutdown());
  EXPECT_EQ(requests("Shutdown").size(), 1u);
  auto r = run(engine->play("zarn1-a"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNotRunningText);
  EXPECT_EQ(run(engine->stop("a")).error(), kNotRunningText);
  // Not held up for the limit of a Shutdown that waits for the engine.
  const auto t0 = Clock::now();
  run(engine->shutdown());
  EXPECT_LT(Clock::now() - t0, 10s);
  engine->set_sharing_limit(5);
  EXPECT_EQ(engine->sharing_limit(), 5u);
  EXPECT_EQ(engine->snapshot().daemon.state, Daemon::State::Ready);  // the last snapshot stays
}

TEST_F(EngineTask, CommandsWaitForTheConnectionAndRunInQueueOrder) {
  start({{"serve_delay_ms", 1500}});
  // Seventeen callers: sixteen fill the queue, the last waits for a slot.
  // They run on one thread of their own, so they queue in the order they
  // were started however busy the task's threads are.
  asio::io_context callers;
  auto callers_work = asio::make_work_guard(callers);
  std::thread callers_thread([&] { callers.run(); });
  std::vector<std::future<tl::expected<void, std::string>>> calls;
  for (int i = 0; i < 17; ++i) {
    calls.push_back(asio::co_spawn(callers, engine->play("zarn1-" + std::to_string(i)), asio::use_future));
  }
  for (auto& c : calls) EXPECT_EQ(c.wait_for(0ms), std::future_status::timeout);
  EXPECT_FALSE(saw_daemon("Ready"));
  for (auto& c : calls) EXPECT_TRUE(c.get());
  callers_work.reset();
  callers_thread.join();
  auto plays = requests("Play");
  ASSERT_EQ(plays.size(), 17u);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(plays[i]["ticket"], "zarn1-" + std::to_string(i));
}

TEST_F(EngineTask, LostConnectionKeepsTheRowsForThePause) {
  auto o = fast();
  o.retry_pause = 3000ms;
  start({{"rules", {{{"on", "Stats"}, {"skip", 2}, {"times", 1}, {"do", {{{"close", true}}}}}}}}, o);
  ASSERT_TRUE(wait_daemon("Ready"));
  ASSERT_TRUE(run(engine->play("zarn1-a")));
  // The third Stats request closes the connection (the first tick and the
  // one after Play were the first two).
  // Poll the engine's log: no event need follow the closing request before
  // the pause ends, so waiting on events could notice it too late.
  const auto give_up = Clock::now() + 5s;
  while (requests("Stats").size() < 3 && Clock::now() < give_up) std::this_thread::sleep_for(10ms);
  ASSERT_GE(requests("Stats").size(), 3u);
  const auto lost = Clock::now();
  const std::size_t seen = app.events().size();
  ordered_json starting;
  ASSERT_TRUE(app.wait_for(
      [&](const std::vector<zarn::testing::EmittedEvent>& ev) {
        for (std::size_t i = seen; i < ev.size(); ++i)
          if (ev[i].event == "state" && ev[i].payload["daemon"]["state"] == "Starting") {
            starting = ev[i].payload;
            return true;
          }
        return false;
      },
      5s));
  EXPECT_GE(Clock::now() - lost, 1500ms);
  EXPECT_TRUE(starting["streams"].empty());
  // The engine still runs the stream: the next connection lists it.
  ASSERT_TRUE(wait_state([](const ordered_json& s) { return s["streams"].size() == 1; }));
  EXPECT_EQ(spawns, 1);
}

TEST_F(EngineTask, ShutdownGivesUpAfterItsLimitAndStaysQueued) {
  auto o = fast();
  o.shutdown_limit = 5000ms;
  spawn_fails = true;
  start(json::object(), o);
  ASSERT_TRUE(wait_daemon("Failed"));
  EXPECT_EQ(states().back()["daemon"]["message"], "spawning is off");
  const auto t0 = Clock::now();
  run(engine->shutdown());
  const auto took = Clock::now() - t0;
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 15s);
  // Once the engine can be reached the queued Shutdown is carried out.
  spawn_fails = false;
  ASSERT_TRUE(app.wait_for([&](auto&) { return requests("Shutdown").size() == 1; }, 10s));
  EXPECT_TRUE(app.wait_for([&](auto&) { return !run(engine->play("zarn1-a")); }, 5s));
}
