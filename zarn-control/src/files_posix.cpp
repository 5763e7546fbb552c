/*
 * POSIX versions of the small-file helpers, built on system calls, with errno turned into
 * Error::os. read_small_file checks type and size by path, checks again on the opened descriptor,
 * then reads up to one byte past the limit to detect growth. replace_file unlinks the temporary
 * path and creates it exclusively. It fills and closes it through fill, then renames it over the
 * target. Durable writes also sync the target's folder afterwards.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "zarn/files.hpp"
#include "zarn/unique_fd.hpp"

namespace zarn::files {

namespace {

bool is_folder(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// errno is read here, so this must be called straight after the failing call, before anything else
// can change errno.
tl::unexpected<Error> last_error() { return fail(Error::os(errno)); }

Result<void> check_small_regular(const struct stat& st, std::size_t max_bytes) {
  if (!S_ISREG(st.st_mode)) return fail("not a regular file", ErrorKind::invalid_data);
  // The cast is sound because a regular file's size is never negative.
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return fail("larger than " + std::to_string(max_bytes) + " bytes", ErrorKind::invalid_data);
  }
  return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Short writes advance the view, and EINTR is retried, until every byte is written.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes the whole file and closes it.
Result<void> fill(UniqueFd& fd, std::string_view bytes, const ReplaceOptions& options) {
  if (auto r = write_all(fd.get(), bytes); !r) return r;
  // The exact mode, whatever the umask.
  if (options.executable && ::fchmod(fd.get(), 0755) != 0) return last_error();
  // fsync comes before close and, in replace_file, before the rename, so the new content is on
  // disk first.
  if (options.durable && ::fsync(fd.get()) != 0) return last_error();
  return fd.close();
}

void sync_folder(const std::filesystem::path& folder) {
  // An empty parent means the current folder, ".". Failures are ignored because the rename has
  // already succeeded.
  UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace

Result<void> create_folders(const std::filesystem::path& folder) {
  // The recursion stops at an existing folder, or at the root, whose parent_path is itself.
  if (folder.empty() || is_folder(folder)) return {};
  const auto parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    if (auto r = create_folders(parent); !r) return r;
  }
  if (::mkdir(folder.c_str(), 0777) != 0) {
    const int err = errno;
    // Another process may create it between the check and mkdir; EEXIST on a folder is success,
    // but on anything else it is an error.
    if (err == EEXIST && is_folder(folder)) return {};
    return fail(Error::os(err));
  }
  return {};
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> read_small_file(const std::filesystem::path& file, std::size_t max_bytes) {
  // Looked at before it is opened: opening a device or a FIFO can block or
  // have effects of its own.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return last_error();
  if (auto r = check_small_regular(st, max_bytes); !r) return fail(r.error());
  // It may have been swapped since: opened without waiting and checked again.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (auto r = check_small_regular(st, max_bytes); !r) return fail(r.error());

  // One byte more than allowed: filling it shows the file grew past the limit. Example: max_bytes
  // 4 gives a 5-byte buffer.
  std::string bytes(max_bytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    // A read of 0 bytes is end of file.
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    got += static_cast<std::size_t>(n);
  }
  // Grown while being read.
  if (got > max_bytes) return fail("larger than " + std::to_string(max_bytes) + " bytes", ErrorKind::invalid_data);
  bytes.resize(got);
  return bytes;
}

Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                          std::string_view bytes, const ReplaceOptions& options) {
  // ENOENT only means there was nothing to remove.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return last_error();
  // O_EXCL with O_CREAT fails on any link, dangling or not, and never follows it.
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               options.executable ? 0755 : 0666));
  if (fd.get() < 0) return last_error();
  auto done = fill(fd, bytes, options);
  // rename runs only after fill succeeded, and its failure becomes the result.
  if (done && ::rename(temporary.c_str(), target.c_str()) != 0) done = last_error();
  if (!done) {
    if (!options.keep_temporary_on_failure) ::unlink(temporary.c_str());
    return done;
  }
  if (options.durable) sync_folder(target.parent_path());
  return {};
}

}  // namespace zarn::files
