#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop/updater/installer.hpp"

namespace zarn::desktop::updater {
namespace fs = std::filesystem;
namespace {

// One line: "what: system message (os error N)".
tl::unexpected<Error> fail_os(const std::string& what) {
  auto os = Error::os(errno);
  return fail(Error(what + ": " + os.message(), os.kind()));
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_os("couldn't write the new version");
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<void> run_installer(std::span<const std::uint8_t> bytes, const Settings& settings, const std::string&) {
  static constexpr std::uint8_t kElf[] = {0x7f, 'E', 'L', 'F'};
  if (bytes.size() < sizeof kElf || std::memcmp(bytes.data(), kElf, sizeof kElf) != 0)
    return fail("the update isn't a Linux executable", ErrorKind::invalid_data);

  std::error_code ec;
  fs::path target = settings.executable.empty() ? fs::read_symlink("/proc/self/exe", ec) : settings.executable;
  if (ec) return fail("couldn't find the program's own file: " + ec.message());
  // Replace the file itself, not a link to it.
  if (auto real = fs::canonical(target, ec); !ec) target = real;

  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return fail_os("couldn't create the new version beside " + target.string());
  fs::path temp = pattern;
  auto abandon = [&](tl::unexpected<Error> e) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return e;
  };

  if (auto w = write_all(fd, bytes); !w) return abandon(fail(w.error()));
  if (::fsync(fd) != 0) return abandon(fail_os("couldn't write the new version"));
  if (::fchmod(fd, 0755) != 0) return abandon(fail_os("couldn't make the new version executable"));
  if (::close(fd) != 0) {
    fd = -1;
    return abandon(fail_os("couldn't write the new version"));
  }
  fd = -1;
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(fail_os("couldn't replace " + target.string()));

  // Make the rename itself durable.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace zarn::desktop::updater
