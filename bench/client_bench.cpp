// Round trip of Client::request(Stats) against the test engine, beside a raw
// ping-pong of the same bytes over the same kind of socket (a Unix
// socket to a forked peer that answers each line with the engine's answer).
// Two more split the gap: the raw ping-pong with a peer that does the test
// engine's per-request work, and Client::request against the raw peer. All
// report p50 and p99 in microseconds as counters.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "zarn/control/client.hpp"
#include "zarn/control/folders.hpp"
#include "zarn/control/protocol.hpp"

namespace {

using namespace zarn::control;
using Clock = std::chrono::steady_clock;

void percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

pid_t start_engine(const std::string& pipe) {
  std::string exe = std::string(ZARN_BIN_DIR) + "/zarn";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(exe.c_str(), "zarn", "daemon", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string wanted = " " + transport::socket_file(pipe).value();
  for (int i = 0; i < 400; ++i) {
    std::ifstream table("/proc/net/unix");
    for (std::string line; std::getline(table, line);) {
      if (line.size() >= wanted.size() && line.compare(line.size() - wanted.size(), wanted.size(), wanted) == 0 &&
          line.find(" 00010000 ") != std::string::npos) {
        return pid;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return pid;
}

std::string g_request_line;  // what Client::request wrote for Stats
std::string g_answer_line;   // what the engine answered

void BM_ClientRequestStats(benchmark::State& state) {
  auto base = std::filesystem::temp_directory_path() / ("zarn-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(base);
  ::setenv("LOCALAPPDATA", base.c_str(), 1);
  ::unsetenv("ZARN_TEST_SCENARIO");
  const std::string pipe = control_pipe_name();
  pid_t engine = start_engine(pipe);

  asio::io_context io;
  std::vector<double> us;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto out = co_await Client::connect(pipe);
    if (!out || !std::holds_alternative<Client>(*out)) {
      state.SkipWithError("no test engine");
      co_return;
    }
    Client& client = std::get<Client>(*out);
    ClientMsg play = client_msg::Play{"zarn1bench", std::nullopt};
    auto playing = co_await client.request(std::move(play));
    if (!playing || !std::holds_alternative<reply::Playing>(*playing)) {
      state.SkipWithError("Play failed");
      co_return;
    }
    const std::string stream = std::get<reply::Playing>(*playing).stream;
    g_request_line = encode_request(client.next_id(), client_msg::Stats{stream}) + "\n";
    for (auto _ : state) {
      ClientMsg msg = client_msg::Stats{stream};
      auto start = Clock::now();
      auto reply = co_await client.request(std::move(msg));
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (!reply) {
        state.SkipWithError(reply.error().full_text().c_str());
        break;
      }
      if (g_answer_line.empty()) {
        // The engine's answer, re-encoded the same size for the raw peer.
        g_answer_line = R"({"type":"Ok","id":1,"result":{"kind":"Stats","stats":)" +
                        std::get<reply::Stats>(*reply).stats.dump() + "}}\n";
      }
    }
  }, asio::detached);
  io.run();
  percentiles(state, us);
  ::kill(engine, SIGKILL);
  ::waitpid(engine, nullptr, 0);
  std::filesystem::remove_all(base);
}

// A forked peer on a Unix socket file that answers each line it reads.
enum class PeerMode {
  fixed,        // the engine's answer as it is
  engine_work,  // what the test engine does per request: parse the line with
                // nlohmann, write a log line to stderr (sent to /dev/null, as
                // the engine's is here), build and dump the answer as JSON
  echo_id,      // the engine's answer with the request's id spliced in, for a
                // Client (which only takes answers to its own ids)
};

struct RawPeer {
  std::string name;
  sockaddr_un addr{};
  socklen_t len = 0;
  int listener = -1;
  pid_t pid = -1;

  explicit RawPeer(PeerMode mode) {
    static int count = 0;
    name = "zarn-bench-raw-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
    const std::string path = transport::socket_file(name).value();
    ::unlink(path.c_str());
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(listener, 1);
    pid = ::fork();
    if (pid == 0) serve(mode);
  }
  ~RawPeer() {
    ::close(listener);
    ::unlink(addr.sun_path);
    ::waitpid(pid, nullptr, 0);
  }

  [[noreturn]] void serve(PeerMode mode) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    const nlohmann::json answer = nlohmann::json::parse(g_answer_line);
    const std::string id_key = "\"id\":";
    const std::size_t id_at = g_answer_line.find(id_key) + id_key.size();
    const std::string head = g_answer_line.substr(0, id_at);
    const std::string tail = g_answer_line.substr(g_answer_line.find(',', id_at));
    int c = ::accept(listener, nullptr, nullptr);
    std::string pending, out;
    char buf[8192];
    for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) {
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        if (mode == PeerMode::fixed) {
          out = g_answer_line;
        } else if (mode == PeerMode::echo_id) {
          std::size_t from = line.find(id_key) + id_key.size();
          std::size_t to = line.find_first_not_of("0123456789", from);
          out = head;
          out.append(line, from, to - from);
          out += tail;
        } else {
          nlohmann::json request = nlohmann::json::parse(line);
          std::string type = request.value("type", std::string());
          std::fprintf(stderr, "test-engine: %s\n", ("request " + line).c_str());
          std::fflush(stderr);
          nlohmann::json reply = answer;
          reply["id"] = request["id"];
          out = reply.dump() + "\n";
        }
        (void)::write(c, out.data(), out.size());
      }
    }
    ::_exit(0);
  }
};

void raw_ping_pong(benchmark::State& state, PeerMode mode) {
  if (g_request_line.empty() || g_answer_line.empty()) {
    state.SkipWithError("run after BM_ClientRequestStats");
    return;
  }
  RawPeer peer(mode);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::connect(fd, reinterpret_cast<sockaddr*>(&peer.addr), peer.len);
  std::vector<double> us;
  char buf[8192];
  for (auto _ : state) {
    auto start = Clock::now();
    (void)::write(fd, g_request_line.data(), g_request_line.size());
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
      if (buf[n - 1] == '\n') break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  percentiles(state, us);
  ::close(fd);
}

void BM_RawPingPong(benchmark::State& state) { raw_ping_pong(state, PeerMode::fixed); }
void BM_RawPingPongPeerWork(benchmark::State& state) { raw_ping_pong(state, PeerMode::engine_work); }

// Client::request against the raw peer instead of the engine: the client's own
// share of the round trip, next to BM_RawPingPong.
void BM_ClientRequestRawPeer(benchmark::State& state) {
  if (g_request_line.empty() || g_answer_line.empty()) {
    state.SkipWithError("run after BM_ClientRequestStats");
    return;
  }
  RawPeer peer(PeerMode::echo_id);
  asio::io_context io;
  std::vector<double> us;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto out = co_await Client::connect("\\\\.\\pipe\\" + peer.name);
    if (!out || !std::holds_alternative<Client>(*out)) {
      state.SkipWithError("no raw peer");
      co_return;
    }
    Client& client = std::get<Client>(*out);
    for (auto _ : state) {
      ClientMsg msg = client_msg::Stats{"st-0-4f9a2c"};
      auto start = Clock::now();
      auto reply = co_await client.request(std::move(msg));
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (!reply) {
        state.SkipWithError(reply.error().full_text().c_str());
        break;
      }
    }
  }, asio::detached);
  io.run();
  percentiles(state, us);
}

BENCHMARK(BM_ClientRequestStats)->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawPingPong)->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawPingPongPeerWork)->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientRequestRawPeer)->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
