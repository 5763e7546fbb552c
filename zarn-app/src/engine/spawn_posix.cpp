// Engine launch on Linux: posix_spawn in a new session, standard input and
// output on /dev/null, standard error on daemon.log.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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
#include "platform/environment.hpp"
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

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log, 2);
  // Its own session: the engine outlives us and gets no terminal signals.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

  const std::string path = engine.string();
  std::string arg0 = path, arg1 = "daemon";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  platform::ChildEnvironment environment;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environment.get());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(log);
  reaper->watch(rc == 0 ? pid : 0);
  if (rc != 0) return fail("starting " + path_text(engine) + ": " + Error::os(rc).message());
  return EngineProcess(static_cast<unsigned long>(pid), reaper->running(), reaper->end(pid));
}

}  // namespace zarn::engine::detail
