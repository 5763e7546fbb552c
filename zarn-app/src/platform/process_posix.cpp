/*
 * Starts or replaces programs so they get only descriptors 0 to 2 of ours and ChildEnvironment's
 * variables. start_program turns each ProgramStart stream into a spawn file action and closes
 * every higher descriptor in the child. execve takes no such actions, so replace_program marks our
 * descriptors close-on-exec first. SpawnSetup owns the spawn actions and attributes and destroys
 * whichever of them initialised.
 */
#include "platform/process_posix.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/environment.hpp"

namespace zarn::platform {
namespace {

// The pointers point into `texts`, which must outlive the result and not be resized; the trailing
// null ends the array as exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    actions_ok_ = posix_spawn_file_actions_init(&actions) == 0;
    attr_ok_ = posix_spawnattr_init(&attr) == 0;
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok_) posix_spawnattr_destroy(&attr);
  }
  bool ok() const { return actions_ok_ && attr_ok_; }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;

 private:
  bool actions_ok_ = false, attr_ok_ = false;
};

int add_stream(posix_spawn_file_actions_t& actions, int source, int target) {
  // kOurStream, or a descriptor already at the target number, needs no action: the child keeps
  // ours there.
  if (source == kOurStream || source == target) return 0;
  if (source == kNullStream)
    return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY,
                                            0);
  return posix_spawn_file_actions_adddup2(&actions, source, target);
}

// Marks every descriptor above standard error close-on-exec, one by one when
// the kernel lacks close_range's flag.
void close_ours_on_exec() {
  if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    // The '.' and '..' entries read as 0 and are skipped by the check below.
    const int fd = std::atoi(entry->d_name);
    if (fd > STDERR_FILENO && fd != own) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

tl::expected<pid_t, int> start_program(const ProgramStart& start) {
  SpawnSetup setup;
  if (!setup.ok()) return tl::unexpected(ENOMEM);
  for (auto [source, target] : {std::pair{start.input, STDIN_FILENO}, std::pair{start.output, STDOUT_FILENO},
                                std::pair{start.error, STDERR_FILENO}})
    if (int e = add_stream(setup.actions, source, target); e != 0) return tl::unexpected(e);
  // This is added after the stream actions, so the dup2'd descriptors 0 to 2 stay while every
  // other one, close-on-exec or not, is closed in the child.
  if (int e = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1); e != 0)
    return tl::unexpected(e);
  if (start.new_session)
    if (int e = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID); e != 0) return tl::unexpected(e);

  // Copied because pointers() needs mutable strings; both args and argv must live until the spawn
  // returns.
  std::vector<std::string> args = start.argv;
  auto argv = pointers(args);
  ChildEnvironment environment;
  pid_t pid = 0;
  // With a slash in the name there is no PATH search.
  const int e = ::posix_spawnp(&pid, start.file.c_str(), &setup.actions, &setup.attr, argv.data(), environment.get());
  if (e != 0) return tl::unexpected(e);
  return pid;
}

int replace_program(const std::string& path, const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  auto pointers_to_args = pointers(args);
  ChildEnvironment environment;
  close_ours_on_exec();
  ::execve(path.c_str(), pointers_to_args.data(), environment.get());
  return errno;
}

}  // namespace zarn::platform
