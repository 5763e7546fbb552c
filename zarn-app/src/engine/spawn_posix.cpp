// Engine launch on Linux: in a new session, standard input and output on
// /dev/null, standard error on daemon.log, nothing else of ours.

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/launch.hpp"
#include "platform/process_posix.hpp"
#include "zarn/control/folders.hpp"
#include "zarn/files.hpp"

namespace zarn::engine::detail {

namespace {

// We never wait for the engine, but its exit status must not linger as a
// zombie while we run: a thread of its own reaps it and tells that it ended.
// The thread exists before the engine does, so that failing to make it
// leaves nothing started. It reaps under a lock that ending the engine takes
// too, so a signal never reaches another process that got the id since.
class Reaper {
 public:
  static Result<Reaper> start() {
    Reaper r;
    r.state_ = std::make_shared<State>();
    auto pid = r.pid_.get_future();
    try {
      std::thread([pid = std::move(pid), state = r.state_]() mutable {
        const pid_t child = pid.get();
        if (child <= 0) return;
        // Wait for the end without reaping, so the id stays the engine's
        // until the lock is held.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        std::lock_guard lock(state->mutex);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        state->ended = true;
      }).detach();
    } catch (const std::system_error& e) {
      return fail(Error::from(e.code()).context("starting the thread that waits for the engine"));
    }
    return r;
  }

  // Hands the started process to the thread (0: nothing was started).
  void watch(pid_t pid) { pid_.set_value(pid); }
  std::function<bool()> running() const {
    return [state = state_] {
      std::lock_guard lock(state->mutex);
      return !state->ended;
    };
  }
  std::function<Result<void>()> end(pid_t pid) const {
    return [state = state_, pid]() -> Result<void> {
      std::lock_guard lock(state->mutex);
      if (state->ended) return {};
      // A hung engine would not act on a polite request either.
      if (::kill(pid, SIGKILL) != 0 && errno != ESRCH) return fail(Error::os(errno));
      return {};
    };
  }

 private:
  struct State {
    std::mutex mutex;
    bool ended = false;
  };
  std::promise<pid_t> pid_;
  std::shared_ptr<State> state_;
};

}  // namespace

Result<EngineProcess> start_engine_process(const std::filesystem::path& engine) {
  const auto dir = control::data_dir();
  if (auto made = files::create_folders(dir); !made) return fail(made.error());

  const auto log_path = dir / "daemon.log";
  const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) return fail(Error::os(errno));

  auto reaper = Reaper::start();
  if (!reaper) {
    ::close(log);
    return fail(reaper.error());
  }

  // Its own session: the engine outlives us and gets no terminal signals.
  const auto started = platform::start_program(
      {.file = engine.string(), .argv = {engine.string(), "daemon"}, .error = log, .new_session = true});
  ::close(log);
  reaper->watch(started ? *started : 0);
  if (!started) return fail("starting " + path_text(engine) + ": " + Error::os(started.error()).message());
  return EngineProcess(static_cast<unsigned long>(*started), reaper->running(), reaper->end(*started));
}

}  // namespace zarn::engine::detail
