/*
 * Carries out the shell's file steps with POSIX calls, turning the errno of each failing call into
 * an Error::os result. create_folders builds a path from the top down by recursion, read_file and
 * write_file loop over partial reads and writes, and every function that opens a descriptor closes
 * it on each return path.
 */
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/files.hpp"

namespace zarn::shell {

namespace {

// False for anything missing, unreadable by stat or not a folder; stat follows links, so a link to
// a folder counts as one.
bool is_folder(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<void> create_folders(const std::filesystem::path& folder) {
  if (folder.empty() || is_folder(folder)) return {};
  const auto parent = folder.parent_path();
  // The check ends the recursion at a root, whose parent is itself; for /a/b/c with /a present,
  // the recursion makes /a/b and then mkdir makes /a/b/c.
  if (!parent.empty() && parent != folder) {
    if (auto r = create_folders(parent); !r) return r;
  }
  if (::mkdir(folder.c_str(), 0777) != 0) {
    const int err = errno;
    // Another process may have made the folder after the check, which still counts as success; a
    // file of that name fails with EEXIST.
    if (err == EEXIST && is_folder(folder)) return {};
    return fail(Error::os(err));
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::os(errno));
  std::string bytes;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // An interrupted read is retried rather than reported; other errors are taken from errno
      // before close can change it.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(Error::os(err));
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Result<void> write_file(const std::filesystem::path& file, std::string_view bytes, bool flush) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(Error::os(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(Error::os(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (flush && ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(Error::os(err));
  }
  if (::close(fd) != 0) return fail(Error::os(errno));
  return {};
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(Error::os(errno));
  return {};
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace zarn::shell
