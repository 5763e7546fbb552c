#include <cerrno>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/process_posix.hpp"
#include "shell/launch.hpp"
#include "zarn/error.hpp"

namespace zarn::shell {

namespace {

// Starts `program` (searched on PATH) with one argument, its output to
// /dev/null; the pid or the errno of the failure.
tl::expected<pid_t, int> spawn_quiet(const char* program, const std::string& arg) {
  return platform::start_program({.file = program, .argv = {program, arg}});
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

tl::expected<void, std::string> open_in_vlc(const std::string& url) {
  auto pid = spawn_quiet("vlc", url);
  if (!pid) return tl::unexpected(std::string(vlc_missing_text));
  // The player runs on its own; only collect its exit so no zombie stays.
  try {
    std::thread(reap, *pid).detach();
  } catch (const std::system_error&) {
  }
  return {};
}

tl::expected<void, std::string> open_folder(const std::filesystem::path& folder) {
  auto pid = spawn_quiet("xdg-open", folder.string());
  if (!pid) return tl::unexpected("Couldn't open the folder: " + Error::os(pid.error()).message());
  try {
    std::thread(reap, *pid).detach();
  } catch (const std::system_error&) {
    // Without a waiting thread the started process is simply not waited for.
  }
  return {};
}

}  // namespace zarn::shell
