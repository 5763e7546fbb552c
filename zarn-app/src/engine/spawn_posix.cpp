// Engine launch on Linux: in a new session, standard input and output on
// /dev/null, standard error on daemon.log, nothing else of ours; and a
// process found again by its identity, held through a pidfd.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "zarn/unique_fd.hpp"

namespace zarn::engine {

namespace {

// Which boot this is: start times count from it.
const std::string& boot_id() {
  static const std::string id = [] {
    auto text = files::read_small_file("/proc/sys/kernel/random/boot_id", 64);
    std::string out = text ? *text : std::string();
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }();
  return id;
}

// When process `pid` started (ProcessIdentity::started); nothing when there
// is no such process.
std::optional<std::string> start_mark(pid_t pid) {
  auto stat = files::read_small_file("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!stat) return std::nullopt;
  // The name in field 2 may hold blanks and parentheses: fields 3 onwards
  // follow the last ')'.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::size_t at = close + 1;
  for (int field = 3; field <= 22; ++field) {
    at = stat->find_first_not_of(' ', at);
    if (at == std::string::npos) return std::nullopt;
    const auto end = std::min(stat->find(' ', at), stat->size());
    if (field == 22) {
      const std::string ticks = stat->substr(at, end - at);
      if (ticks.empty() || ticks.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
      return boot_id() + ":" + ticks;
    }
    at = end;
  }
  return std::nullopt;
}

// Whether the process behind the pidfd has ended (a zombie has).
bool has_ended(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  int n = 0;
  while ((n = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  return n != 0;
}

}  // namespace

std::optional<EngineProcess> find_process(const ProcessIdentity& identity) {
  const auto pid = static_cast<pid_t>(identity.pid);
  if (pid <= 0 || static_cast<unsigned long>(pid) != identity.pid) return std::nullopt;
  // The descriptor stays with the process it was opened on, whatever gets
  // the id later; that this process is the one named is checked after.
  UniqueFd fd(::pidfd_open(pid, 0));
  if (!fd.valid()) return std::nullopt;
  if (start_mark(pid) != identity.started || has_ended(fd.get())) return std::nullopt;
  auto held = std::make_shared<UniqueFd>(std::move(fd));
  auto running = [held] { return !has_ended(held->get()); };
  auto end = [held]() -> Result<void> {
    if (::pidfd_send_signal(held->get(), SIGKILL, nullptr, 0) != 0 && errno != ESRCH) return fail(Error::os(errno));
    return {};
  };
  return EngineProcess(identity.pid, running, end, identity);
}

namespace detail {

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
  // Read while the process cannot have been reaped, so the id is still its.
  std::optional<ProcessIdentity> identity(pid_t pid) const {
    std::lock_guard lock(state_->mutex);
    if (state_->ended) return std::nullopt;
    auto started = start_mark(pid);
    if (!started) return std::nullopt;
    return ProcessIdentity{static_cast<unsigned long>(pid), std::move(*started)};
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
  return EngineProcess(static_cast<unsigned long>(*started), reaper->running(), reaper->end(*started),
                       reaper->identity(*started));
}

}  // namespace detail

}  // namespace zarn::engine
