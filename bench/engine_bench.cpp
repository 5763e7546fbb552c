// The engine task's cost at rest: CPU time per minute while it polls the
// statistics of 1 and then of 20 running streams every second, beside the
// test engine's own cost over the same window. Real process, real pipe.
//
//   engine_bench [seconds per phase, default 15]

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "engine/engine.hpp"
#include "zarn/control/folders.hpp"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Counts every event the engine emits and drops its content. The count is atomic because the main
// thread reads it while other threads may emit.
struct CountingEmitter : zarn::desktop::Emitter {
  std::atomic<long> events{0};
  zarn::Result<void> emit(std::string_view, const nlohmann::ordered_json&) override {
    ++events;
    return {};
  }
};

// User plus system time of this whole process, across all of its threads.
double self_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Reads /proc/<pid>/stat after the last ')', because the command name before it may hold spaces or
// parentheses. The text after ") " starts at field 3, and fields 14 and 15 are utime and stime in
// clock ticks. A missing process gives 0.
double process_cpu_seconds(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
    if (i == 15) break;
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Takes the number after the prefix "test-engine: pid ", which is 17 bytes long. It gives 0 if no
// such line is found.
long engine_pid(const fs::path& log) {
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);)
    if (auto at = line.find("test-engine: pid "); at != std::string::npos) return std::stol(line.substr(at + 17));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives 0 seconds per phase.
  const int seconds_per_phase = argc > 1 ? std::atoi(argv[1]) : 15;
  const auto home = fs::temp_directory_path() / ("zarn-engine-bench-" + std::to_string(getpid()));
  fs::create_directories(home);
  setenv("LOCALAPPDATA", home.c_str(), 1);
  setenv("ZARN_TEST_SCENARIO", "{}", 1);

  CountingEmitter app;
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  // io runs on its own thread so that main can block on use_future results. Blocking on io's own
  // thread would wait forever.
  std::thread runner([&] { io.run(); });
  auto engine = zarn::engine::Engine::start(app, io.get_executor(), std::nullopt);
  auto play = [&](const std::string& ticket) {
    return asio::co_spawn(io, engine->play(ticket), asio::use_future).get();
  };

  // The first play also tells whether the engine came up at all.
  if (!play("zarn1-bench-0")) {
    std::fprintf(stderr, "the engine did not start\n");
    return 1;
  }
  const long pid = engine_pid(zarn::control::data_dir() / "daemon.log");
  std::printf("phase          app CPU ms/min   engine CPU ms/min   state events/min\n");
  for (int streams : {1, 20}) {
    // For the 20-stream phase this adds streams 1 to 19 to stream 0, which was already playing,
    // for 20 in all. For the 1-stream phase the loop does nothing.
    for (int i = 1; i < streams; ++i) play("zarn1-bench-" + std::to_string(i));
    std::this_thread::sleep_for(2s);  // let the additions settle
    const double a0 = self_cpu_seconds(), e0 = process_cpu_seconds(pid);
    const long ev0 = app.events;
    const auto t0 = steady_clock::now();
    std::this_thread::sleep_for(seconds(seconds_per_phase));
    const double span = duration<double>(steady_clock::now() - t0).count();
    // Converts to per-minute figures. A span of 15.02 s, for example, gives a scale of about 3.99.
    const double scale = 60.0 / span;
    std::printf("%2d stream(s)   %14.1f   %17.1f   %16.1f\n", streams, (self_cpu_seconds() - a0) * 1000 * scale,
                (process_cpu_seconds(pid) - e0) * 1000 * scale, (app.events - ev0) * scale);
  }

  // Shutdown is awaited while io still runs. Only then are the work guard released and io stopped,
  // so io.run returns and join can finish.
  asio::co_spawn(io, engine->shutdown(), asio::use_future).get();
  engine.reset();
  work.reset();
  io.stop();
  runner.join();
  fs::remove_all(home);
  return 0;
}
