// Engine launch on Linux: posix_spawn in a new session, standard input and
// output on /dev/null, standard error on daemon.log.

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "engine/launch.hpp"
#include "zarn/control/folders.hpp"

extern char** environ;

namespace zarn::engine::detail {

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Error::os(ec.value()));
  return p;
}

Result<void> start_engine_process(const std::filesystem::path& engine) {
  const auto dir = control::data_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(Error::os(ec.value()));

  const auto log_path = dir / "daemon.log";
  const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) return fail(Error::os(errno));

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
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(log);
  if (rc != 0) return fail("starting " + path_text(engine) + ": " + Error::os(rc).message());

  // We never wait for the engine, but its exit status must not linger as a
  // zombie while we run.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace zarn::engine::detail
