// The client against the test engine, a separate process serving the real
// control pipe (a socket file on Linux, a named pipe under Wine).

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#endif

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <gtest/gtest.h>

#include "zarn/control/client.hpp"
#include "zarn/control/folders.hpp"
#include "zarn/log.hpp"
#include "zarn/control/transport.hpp"
#include "zarn/control/wide.hpp"

#include "support/sandbox.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zarn::control;
namespace fs = std::filesystem;
using asio::awaitable;
using asio::use_awaitable;
using asio::experimental::deferred;
using asio::experimental::make_parallel_group;
using asio::experimental::wait_for_one;

// Works like ASSERT_* inside a coroutine: it records the failure and leaves the coroutine with
// co_return.
#define CO_ASSERT(cond)                         \
  if (!(cond)) {                                \
    ADD_FAILURE() << "assertion failed: " #cond; \
    co_return;                                  \
  }

// Returns the folder of the running test binary, where the engine binary is looked for.
fs::path own_folder() {
#ifdef _WIN32
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return fs::path(std::wstring(buf, n)).parent_path();
#else
  // On Linux, /proc/self/exe links to the running binary.
  return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

// The test engine, started with its own data folder (LOCALAPPDATA) and a
// scenario, both given through the environment it inherits from the test.
class Engine {
 public:
  // Sets the environment the engine will inherit, then takes the pipe name, all before any start.
  explicit Engine(const std::string& scenario) {
    sandbox_.set_env("LOCALAPPDATA", sandbox_.path());
    sandbox_.set_env("ZARN_TEST_SCENARIO", scenario);
    pipe_ = control_pipe_name();
  }
  // Not copyable: each Engine owns one process and one sandbox.
  Engine(const Engine&) = delete;
  ~Engine() { stop(); }

  const std::string& pipe() const { return pipe_; }

  // Starts the engine and waits until its pipe is there (without taking an
  // instance of it).
  void start() {
#ifdef _WIN32
    std::wstring cmd = L"\"" + (own_folder() / "zarn.exe").wstring() + L"\" daemon";
    STARTUPINFOW si{sizeof si};
    si.dwFlags = STARTF_USESTDHANDLES;
    // No standard handles, so the engine gets none of the test's console.
    si.hStdInput = si.hStdOutput = si.hStdError = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION pi{};
    // bInheritHandles is FALSE, so the engine inherits no handles from the test.
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    // The engine dies with the test, whatever way the test ends.
    job_ = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    // The process is put in the job right after it starts. Closing job_, in stop or when the test
    // process dies, kills it.
    AssignProcessToJobObject(job_, process_);
    std::wstring name = to_wide(pipe_);
    // Up to 200 tries of a 50 ms WaitNamedPipeW plus a 50 ms sleep, about 20 s at most.
    for (int i = 0; i < 200 && !WaitNamedPipeW(name.c_str(), 50); ++i) Sleep(50);
#else
    std::string exe = (own_folder() / "zarn").string();
    std::string log = (sandbox_.path() / "engine.log").string();
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      // The engine dies with the test, whatever way the test ends.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Standard input and output go to /dev/null and standard error to engine.log in the sandbox.
      int null = ::open("/dev/null", O_RDWR);
      int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(err, 2);
      ::execl(exe.c_str(), "zarn", "daemon", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // /proc/net/unix lists each socket's path last on its line, after a space.
    const std::string wanted = " " + transport::socket_file(pipe_).value();
    // Polls up to 400 times at 25 ms, about 10 s.
    for (int i = 0; i < 400; ++i) {
      std::ifstream table("/proc/net/unix");
      std::string line;
      bool found = false;
      while (!found && std::getline(table, line)) {
        // Listening (flag __SO_ACCEPTCON), not merely bound.
        found = line.size() >= wanted.size() && line.compare(line.size() - wanted.size(), wanted.size(), wanted) == 0 &&
                line.find(" 00010000 ") != std::string::npos;
      }
      if (found) return;
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "the test engine did not serve its pipe";
#endif
  }

  // Does nothing once stopped, so the destructor may follow an explicit stop.
  void stop() {
#ifdef _WIN32
    if (process_ != nullptr) {
      TerminateProcess(process_, 1);
      // Waits up to 5 s for the process to end before closing its handle.
      WaitForSingleObject(process_, 5000);
      CloseHandle(process_);
      CloseHandle(job_);
      process_ = nullptr;
    }
#else
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      // waitpid has reaped the child, so start can fork a new one under the same Engine.
      pid_ = 0;
    }
#endif
  }

 private:
  // Its folder goes only after the destructor body has stopped the engine.
  zarn::testing::Sandbox sandbox_{"client-test"};
  std::string pipe_;
#ifdef _WIN32
  HANDLE process_ = nullptr;
  HANDLE job_ = nullptr;
#else
  pid_t pid_ = 0;
#endif
};

// Runs one coroutine to its end on a fresh io_context.
void run(std::function<awaitable<void>()> body) {
  asio::io_context io;
  std::exception_ptr error;
  // An exception from the coroutine is carried out of io.run and rethrown on the test's thread,
  // where gtest sees it.
  asio::co_spawn(io, body(), [&](std::exception_ptr e) { error = e; });
  io.run();
  if (error) std::rethrow_exception(error);
}

// Connects and expects success.
awaitable<std::optional<Client>> connected(const Engine& engine) {
  auto out = co_await Client::connect(engine.pipe());
  if (!out) {
    ADD_FAILURE() << "connect failed: " << out.error().full_text();
    co_return std::nullopt;
  }
  if (!std::holds_alternative<Client>(*out)) {
    ADD_FAILURE() << "engine not running";
    co_return std::nullopt;
  }
  // Moves the Client out of the variant into the optional.
  co_return std::move(std::get<Client>(*out));
}

// Records what the logging facade receives.
struct LogCapture {
  LogCapture() {
    // Each record is flattened to target|message|field=value. The mutex guards records.
    zarn::log::set_sink([this](const zarn::log::Record& r) {
      std::lock_guard lock(mutex);
      records.push_back(std::string(r.target) + "|" + std::string(r.message) + "|" + std::string(r.field) + "=" +
                        std::string(r.value));
    });
  }
  // The sink is removed before records is destroyed.
  ~LogCapture() { zarn::log::set_sink(nullptr); }
  std::mutex mutex;
  std::vector<std::string> records;
};

std::string unexpected(const ServerMsg& msg) {
  // Builds the exact record the client logs for a stray message, from debug_text.
  return "zarn_control::client|unexpected reply|other=" + debug_text(msg);
}

const char* kViewer = R"({"type":"Viewer","stream":"s1","event":{"type":"Admitted"}})";
const char* kStopped = R"({"type":"Stopped","stream":"s1","reason":"User"})";
const ServerMsg kViewerMsg = server_msg::Viewer{"s1", stream_event::Admitted{}};
const ServerMsg kStoppedMsg = server_msg::Stopped{"s1", StopReason::User, std::nullopt};

TEST(Client, NotRunningWhenThePipeIsAbsent) {
  // An Engine that is never started has no pipe. connect still succeeds, with NotRunning instead
  // of a failure.
  Engine engine("{}");  // never started
  run([&]() -> awaitable<void> {
    auto out = co_await Client::connect(engine.pipe());
    CO_ASSERT(out.has_value());
    EXPECT_TRUE(std::holds_alternative<NotRunning>(*out));
  });
}

#ifndef _WIN32
TEST(Client, ASocketFileLeftByAKilledEngineIsNotRunningAndTheNextEngineServesAgain) {
  Engine engine("{}");
  engine.start();
  // SIGKILL gives the engine no chance to remove its socket file.
  engine.stop();  // killed: its socket file stays
  const std::string file = transport::socket_file(engine.pipe()).value();
  ASSERT_TRUE(fs::exists(file));
  run([&]() -> awaitable<void> {
    auto out = co_await Client::connect(engine.pipe());
    CO_ASSERT(out.has_value());
    // A socket file with no listener still counts as not running.
    EXPECT_TRUE(std::holds_alternative<NotRunning>(*out));
  });
  // A new engine must be able to serve at the same path.
  engine.start();
  run([&]() -> awaitable<void> {
    auto client = co_await connected(engine);
    EXPECT_TRUE(client.has_value());
  });
}
#endif

TEST(Client, HandshakeOutcomes) {
  struct Case {
    const char* hello_actions;
    std::chrono::milliseconds limit;
    std::string error;  // empty: connected
  };
  const Case cases[] = {
      {R"([{"reply":{"kind":"Done"}}])", 2000ms, ""},
      {R"([{"error":{"code":"VersionMismatch","message":"unsupported version"}}])", 2000ms,
       "unsupported version (VersionMismatch)"},
      {R"([{"error":{"code":"VersionMismatch","message":"unsupported version","id":0}}])", 2000ms,
       "unsupported version (VersionMismatch)"},
      {R"([{"silence":true}])", 300ms, "the daemon did not answer"},
      // An answer that comes just before the limit is taken.
      {R"([{"sleep_ms":100},{"answer":true}])", 400ms, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hello_actions);
    // A fresh engine per case, with its Hello rule spliced into the scenario JSON.
    Engine engine(std::string(R"({"rules":[{"on":"Hello","do":)") + c.hello_actions + "}]}");
    engine.start();
    run([&]() -> awaitable<void> {
      auto start = std::chrono::steady_clock::now();
      auto out = co_await Client::connect(engine.pipe(), c.limit);
      if (!c.error.empty()) {
        CO_ASSERT(!out.has_value());
        EXPECT_EQ(out.error().full_text(), c.error);  // no "connecting to the daemon" around it
        // No cause is chained under the handshake error.
        EXPECT_EQ(out.error().cause(), nullptr);
        if (c.error == "the daemon did not answer") {
          EXPECT_GE(std::chrono::steady_clock::now() - start, c.limit);
        }
        co_return;
      }
      CO_ASSERT(out.has_value());
      CO_ASSERT(std::holds_alternative<Client>(*out));
      Client& client = std::get<Client>(*out);
      // The Hello used id 1, so the first request gets 2.
      EXPECT_EQ(client.next_id(), 2u);
      // The engine answers by id: the reply to List proves it carried 2.
      ClientMsg msg1 = client_msg::List{};  // named: GCC 12 mishandles temporaries in co_await
      auto reply = co_await client.request(std::move(msg1));
      CO_ASSERT(reply.has_value());
      EXPECT_TRUE(std::holds_alternative<reply::Streams>(*reply));
      EXPECT_EQ(client.next_id(), 3u);
    });
  }
}

TEST(Client, EventsArrivingDuringARequestAreQueuedAndHandedOutFirst) {
  // The engine sends a Viewer and a Stopped event before it answers List.
  Engine engine(std::string(R"({"rules":[{"on":"List","do":[{"send":)") + kViewer + R"(},{"send":)" + kStopped +
                R"(},{"answer":true}]}]})");
  engine.start();
  run([&]() -> awaitable<void> {
    auto client = co_await connected(engine);
    CO_ASSERT(client);
    ClientMsg msg2 = client_msg::List{};  // named: GCC 12 mishandles temporaries in co_await
    auto reply = co_await client->request(std::move(msg2));
    CO_ASSERT(reply.has_value());
    EXPECT_TRUE(std::holds_alternative<reply::Streams>(*reply));
    // Served from the queue, without reading the pipe.
    auto first = client->try_next_event();
    auto second = client->try_next_event();
    CO_ASSERT(first && first->has_value() && second && second->has_value());
    EXPECT_EQ(**first, kViewerMsg);
    EXPECT_EQ(**second, kStoppedMsg);
    // Once the queue is drained, try_next_event gives nothing instead of waiting.
    EXPECT_FALSE(client->try_next_event().has_value());
  });
}

TEST(Client, AnswersForOtherRequestsAreDroppedWithADiagnostic) {
  const ServerMsg other_ok = server_msg::Ok{99, reply::Done{}};
  const ServerMsg zero_ok = server_msg::Ok{0, reply::Done{}};
  const ServerMsg other_error = server_msg::Error{77, ErrorCode::Engine, "boom", std::nullopt};
  const ServerMsg zero_error = server_msg::Error{0, ErrorCode::Engine, "late", std::nullopt};
  // List sees strays with ids 99 and 0 and an Error 77 before its answer. Stats gets an Error with
  // id 0. Subscribe gets its answer, then a late id-0 Error, then a Viewer.
  Engine engine(std::string(R"({"rules":[)") +
                R"({"on":"List","do":[{"send":{"type":"Ok","id":99,"result":{"kind":"Done"}}},)"
                R"({"send":{"type":"Ok","id":0,"result":{"kind":"Done"}}},)"
                R"({"send":{"type":"Error","id":77,"code":"Engine","message":"boom"}},{"answer":true}]},)"
                R"({"on":"Stats","do":[{"error":{"code":"UnknownStream","message":"no such stream","id":0}}]},)"
                R"({"on":"Subscribe","do":[{"answer":true},{"send":{"type":"Error","id":0,"code":"Engine","message":"late"}},{"send":)" +
                kViewer + "}]}]}");
  engine.start();
  LogCapture log;
  run([&]() -> awaitable<void> {
    auto client = co_await connected(engine);
    CO_ASSERT(client);
    ClientMsg msg3 = client_msg::List{};  // named: GCC 12 mishandles temporaries in co_await
    auto list = co_await client->request(std::move(msg3));
    CO_ASSERT(list.has_value());
    EXPECT_TRUE(std::holds_alternative<reply::Streams>(*list));

    // An Error with id 0 ends whichever request waits.
    ClientMsg msg4 = client_msg::Stats{"s1"};  // named: GCC 12 mishandles temporaries in co_await
    auto stats = co_await client->request(std::move(msg4));
    CO_ASSERT(!stats.has_value());
    EXPECT_EQ(stats.error().full_text(), "no such stream (UnknownStream)");
    EXPECT_EQ(stats.error().code(), ErrorCode::UnknownStream);
    // Hello took 1, List 2 and Stats 3, so the next id is 4 even though Stats failed.
    EXPECT_EQ(client->next_id(), 4u);

    // While only next_event waits, it is a stray like any other.
    ClientMsg msg5 = client_msg::Subscribe{};  // named: GCC 12 mishandles temporaries in co_await
    auto sub = co_await client->request(std::move(msg5));
    CO_ASSERT(sub.has_value());
    // The late id-0 Error is logged and skipped, and the Viewer comes out.
    auto event = co_await client->next_event();
    CO_ASSERT(event.has_value() && event->has_value());
    EXPECT_EQ(**event, kViewerMsg);
  });
  std::lock_guard lock(log.mutex);
  // Four records, in order: the two Ok strays and Error 77 during List, then the late id-0 Error.
  // An Ok with id 0 is a stray, unlike an Error with id 0.
  EXPECT_EQ(log.records, (std::vector<std::string>{unexpected(other_ok), unexpected(zero_ok), unexpected(other_error),
                                                   unexpected(zero_error)}));
}

TEST(Client, LineFramingAndBadLines) {
  // CRLF, an empty line, a line that is not UTF-8, and a last line without
  // LF before the end of the stream.
  Engine engine(std::string(R"({"rules":[{"on":"Subscribe","do":[{"answer":true},)") +
                R"({"send_raw":")" + R"({\"type\":\"Viewer\",\"stream\":\"s1\",\"event\":{\"type\":\"Admitted\"}}\r\n"},)" +
                R"({"send_raw":"\n"},{"send_hex":"7b2261ff0a"},)" +
                R"({"send_raw":"{\"type\":\"Stopped\",\"stream\":\"s1\",\"reason\":\"User\"}"},{"close":true}]}]})");
  engine.start();
  run([&]() -> awaitable<void> {
    auto client = co_await connected(engine);
    CO_ASSERT(client);
    ClientMsg msg6 = client_msg::Subscribe{};  // named: GCC 12 mishandles temporaries in co_await
    CO_ASSERT((co_await client->request(std::move(msg6))).has_value());

    auto viewer = co_await client->next_event();
    CO_ASSERT(viewer.has_value() && viewer->has_value());
    EXPECT_EQ(**viewer, kViewerMsg);

    // The empty line is reported as a decode error of its own, not skipped.
    auto empty = co_await client->next_event();
    CO_ASSERT(!empty.has_value());
    EXPECT_EQ(empty.error().message(), "bad message from the daemon");
    EXPECT_EQ(empty.error().full_text(), "bad message from the daemon: EOF while parsing a value at line 1 column 0");

    // Text that is not UTF-8 is reported as invalid_data, with the offset of the bad byte in the
    // text.
    auto not_utf8 = co_await client->next_event();
    CO_ASSERT(!not_utf8.has_value());
    EXPECT_EQ(not_utf8.error().kind(), zarn::ErrorKind::invalid_data);
    EXPECT_NE(not_utf8.error().full_text().find("at byte 3"), std::string::npos) << not_utf8.error().full_text();

    // The last line, which has no LF, is still delivered before the end.
    auto stopped = co_await client->next_event();
    CO_ASSERT(stopped.has_value() && stopped->has_value());
    EXPECT_EQ(**stopped, kStoppedMsg);

    auto end = co_await client->next_event();
    CO_ASSERT(end.has_value());
    EXPECT_FALSE(end->has_value());
  });
}

TEST(Client, EndOfStreamWhileARequestWaits) {
  Engine engine(R"({"rules":[{"on":"List","do":[{"close":true}]}]})");
  engine.start();
  run([&]() -> awaitable<void> {
    auto client = co_await connected(engine);
    CO_ASSERT(client);
    ClientMsg msg7 = client_msg::List{};  // named: GCC 12 mishandles temporaries in co_await
    auto list = co_await client->request(std::move(msg7));
    CO_ASSERT(!list.has_value());
    // End of stream during a request is an error, unlike during next_event.
    EXPECT_EQ(list.error().full_text(), "the daemon closed the connection");
    EXPECT_EQ(list.error().cause(), nullptr);
    // The failed request used up its id.
    EXPECT_EQ(client->next_id(), 3u);
    // After that, next_event reports the end as an empty optional.
    auto event = co_await client->next_event();
    CO_ASSERT(event.has_value());
    EXPECT_FALSE(event->has_value());
  });
}

// The engine trickles a Viewer line in pieces while the client keeps giving
// up its waits: nothing of the line may be lost.
TEST(Client, AbandonedWaitsLoseNothing) {
  std::string line = kViewer;
  std::string actions = R"([{"answer":true})";
  // The Viewer line is sent in 12-byte pieces 40 ms apart, then its newline.
  for (std::size_t i = 0; i < line.size(); i += 12) {
    // A JSON string, so dump() quotes and escapes the piece for send_raw.
    nlohmann::json piece = line.substr(i, 12);
    actions += R"(,{"sleep_ms":40},{"send_raw":)" + piece.dump() + "}";
  }
  actions += R"(,{"send_raw":"\n"})";
  // The same line twice: once for next_event, once for the wait_input pair.
  Engine engine(R"({"rules":[{"on":"Subscribe","do":)" + actions + R"(]},{"on":"List","do":)" + actions + "]}]}");
  engine.start();
  run([&]() -> awaitable<void> {
    auto client = co_await connected(engine);
    CO_ASSERT(client);
    auto executor = co_await asio::this_coro::executor;

    // next_event raced against a short timer, abandoned whenever the timer wins.
    ClientMsg msg8 = client_msg::Subscribe{};  // named: GCC 12 mishandles temporaries in co_await
    CO_ASSERT((co_await client->request(std::move(msg8))).has_value());
    int abandoned = 0;
    std::optional<EventOutcome> got;
    while (!got) {
      // The 5 ms timer is far shorter than the 40 ms gaps, so most rounds end with the timer
      // winning and next_event cancelled.
      asio::steady_timer timer(executor, 5ms);
      auto [order, error, outcome, timer_ec] =
          co_await make_parallel_group(asio::co_spawn(executor, client->next_event(), deferred),
                                       timer.async_wait(deferred))
              .async_wait(wait_for_one(), use_awaitable);
      (void)order;
      (void)timer_ec;
      // error is the exception_ptr of the spawned next_event; a set one means it did not finish.
      if (!error) {
        got = std::move(outcome);
      } else {
        ++abandoned;
      }
    }
    // More than three abandoned waits prove cancellation struck mid-line, yet the whole message
    // arrived.
    EXPECT_GT(abandoned, 3);
    CO_ASSERT(got->has_value() && (*got)->has_value());
    EXPECT_EQ(***got, kViewerMsg);

    // The engine task's way: try_next_event, then wait_input beside a timer.
    ClientMsg msg9 = client_msg::List{};  // named: GCC 12 mishandles temporaries in co_await
    CO_ASSERT((co_await client->request(std::move(msg9))).has_value());
    abandoned = 0;
    got.reset();
    // try_next_event yields a value once a full line is buffered. Until then wait_input, beside a
    // timer, lets input build up.
    while (!(got = client->try_next_event())) {
      asio::steady_timer timer(executor, 5ms);
      auto [order, input_ec, timer_ec] =
          co_await make_parallel_group(client->async_wait_input(deferred), timer.async_wait(deferred))
              .async_wait(wait_for_one(), use_awaitable);
      (void)order;
      (void)timer_ec;
      // A set input_ec means the timer won and the wait was cancelled.
      if (input_ec) ++abandoned;
    }
    EXPECT_GT(abandoned, 3);
    CO_ASSERT(got->has_value() && (*got)->has_value());
    EXPECT_EQ(***got, kViewerMsg);
  });
}

}  // namespace

namespace {

using namespace zarn::control;

// Writes raw lines to the test engine and reads back one line per request.
awaitable<std::vector<std::string>> raw_exchange(const std::string& pipe, const std::vector<std::string>& lines) {
  // Talks to the pipe directly, with no Client and no handshake.
  std::vector<std::string> answers;
  auto opened = co_await transport::connect_pipe(pipe);
  if (!opened || !*opened) {
    ADD_FAILURE() << "cannot open the pipe";
    co_return answers;
  }
  transport::Pipe& p = **opened;
  std::string received;
  char buf[4096];
  for (const auto& line : lines) {
    std::string bytes = line + "\n";
    auto [wec, written] = co_await asio::async_write(p, asio::buffer(bytes), asio::experimental::as_tuple(use_awaitable));
    if (wec) break;
    // Reads until a full line is buffered. Bytes past the newline stay for the next answer.
    while (received.find('\n') == std::string::npos) {
      auto [rec, n] = co_await p.async_read_some(asio::buffer(buf), asio::experimental::as_tuple(use_awaitable));
      // On a read error the answers so far are returned, so the caller sees a short vector.
      if (rec) co_return answers;
      received.append(buf, n);
    }
    const auto nl = received.find('\n');
    answers.push_back(received.substr(0, nl));
    received.erase(0, nl + 1);
  }
  co_return answers;
}

TEST(TestEngine, RequestsItCannotReadAreRefusedAndTheSessionGoesOn) {
  Engine engine("{}");
  engine.start();
  // A non-integer id, two non-objects, a mistyped field and a mistyped stream, then a valid Hello.
  const std::vector<std::string> lines = {
      R"({"id":"one","type":"Hello","control_version":1})",
      R"([1,2])",
      R"(7)",
      R"({"id":3,"type":"Play","ticket":"zarn1-a","upload_cap_bps":"fast"})",
      R"({"id":4,"type":"Stats","stream":5})",
      R"({"id":5,"type":"Hello","control_version":1})",
  };
  run([&]() -> awaitable<void> {
    auto answers = co_await raw_exchange(engine.pipe(), lines);
    CO_ASSERT(answers.size() == lines.size());
    // Where the id cannot be read the Error carries 0; where it can, the Error echoes it.
    const std::uint64_t ids[] = {0, 0, 0, 3, 4};
    for (std::size_t i = 0; i < 5; ++i) {
      auto msg = decode_server_msg(answers[i]);
      CO_ASSERT(msg.has_value());
      auto* err = std::get_if<server_msg::Error>(&*msg);
      CO_ASSERT(err != nullptr);
      EXPECT_EQ(err->code, ErrorCode::BadRequest) << lines[i];
      EXPECT_EQ(err->id, ids[i]) << lines[i];
    }
    // The final Hello gets Ok: the session survived five bad lines.
    auto last = decode_server_msg(answers.back());
    CO_ASSERT(last.has_value());
    EXPECT_TRUE(std::holds_alternative<server_msg::Ok>(*last)) << answers.back();
  });
}

#ifdef _WIN32
TEST(TestEngine, ItsPipeAdmitsTheCurrentUserOnly) {
  Engine engine("{}");
  engine.start();
  auto sid = transport::current_user_sid();
  ASSERT_TRUE(sid);
  run([&]() -> awaitable<void> {
    auto opened = co_await transport::connect_pipe(engine.pipe());
    CO_ASSERT(opened && *opened);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Reads the pipe's DACL through the client's handle.
    CO_ASSERT(GetSecurityInfo((*opened)->native_handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd) == ERROR_SUCCESS);
    // One entry: the current user allowed; nobody else (no Everyone).
    EXPECT_NE(dacl, nullptr);
    if (dacl != nullptr) {
      EXPECT_EQ(dacl->AceCount, 1);
      void* ace = nullptr;
      if (dacl->AceCount >= 1 && GetAce(dacl, 0, &ace)) {
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        // SidStart is the first field of the SID stored inside the ACE.
        EXPECT_TRUE(EqualSid(&allowed->SidStart, reinterpret_cast<PSID>(sid->data())));
      }
    }
    // sd owns the memory dacl points into, so freeing sd releases both.
    LocalFree(sd);
  });
}
#endif

}  // namespace
