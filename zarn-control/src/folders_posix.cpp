#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "folders_impl.hpp"
#include "zarn/control/folders.hpp"
#include "zarn/files.hpp"
#include "zarn/log.hpp"
#include "zarn/unique_fd.hpp"

namespace zarn::control::detail {

namespace {

std::string home() {
  const char* h = std::getenv("HOME");
  if (h != nullptr && *h != '\0') return h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

NativeString base_folder() {
  if (const char* v = std::getenv("LOCALAPPDATA")) return v;
  // XDG: an empty or relative XDG_DATA_HOME is to be ignored.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && x[0] == '/') return x;
  std::string h = home();
  if (h.empty()) return {};
  return join_component(join_component(h, ".local"), "share");
}

NativeString join_component(const NativeString& base, const NativeString& name) {
  if (base.empty() || base.back() == '/') return base + name;
  return base + '/' + name;
}

NativeString native_text(std::string_view ascii) { return NativeString(ascii); }

std::string path_bytes(const std::filesystem::path& p) { return p.native(); }

}  // namespace zarn::control::detail

namespace zarn::control {

namespace {

// A socket address holds 108 bytes with the terminating zero.
constexpr std::size_t kMaxSocketPath = 107;
// In the data folder: the path of the private folder made for our sockets
// when the data folder's own path is too long for them.
constexpr const char* kRecordName = "socket-folder";

bool fits(const std::string& folder, std::string_view name) { return folder.size() + 1 + name.size() <= kMaxSocketPath; }

std::string mode_text(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// Why the folder at `path` is no private folder of ours (a real folder, not
// a link, our own, mode 0700); nothing when it is one.
std::optional<std::string> not_private(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error::os(errno).message();
  if (!S_ISDIR(st.st_mode)) return std::string("it is not a folder");
  if (st.st_uid != ::geteuid()) return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & 07777) != 0700) return "its mode is " + mode_text(st.st_mode) + ", not 0700";
  return std::nullopt;
}

// One warning per reason, however often the folder is looked for.
void warn_once(const std::string& text) {
  static std::mutex mutex;
  static std::string last;
  std::lock_guard lock(mutex);
  if (text == last) return;
  last = text;
  log::warning(text);
}

// $XDG_RUNTIME_DIR when it is a private folder of ours with room for `name`.
std::optional<std::string> runtime_dir(std::string_view name) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg == nullptr || *xdg == '\0') return std::nullopt;
  const std::string folder = xdg;
  std::optional<std::string> why;
  if (folder[0] != '/')
    why = "it is not an absolute path";
  else if (auto reason = not_private(folder))
    why = std::move(reason);
  else if (!fits(folder, name))
    why = "it is too long for a socket address";
  if (!why) return folder;
  warn_once("XDG_RUNTIME_DIR \"" + folder + "\" is passed over: " + *why);
  return std::nullopt;
}

// The data folder lies under the user's home, where nobody else can create
// it first; it is used as it is when only we may add files to it.
bool only_ours(const std::string& folder) {
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

std::string temporary_base(std::string_view name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The made folder's own name takes up to 20 bytes more.
  if (!fits(base + "/zarn-" + std::to_string(::geteuid()) + "-XXXXXX", name)) base = "/tmp";
  return base;
}

// A folder of a new, unguessable name in the temporary folder, recorded in
// the data folder so that every process of ours (the engine too) finds the
// same one. The record is read and replaced under a lock, so processes that
// look at once agree on one folder. Nothing when `wait` is false and another
// process holds the lock.
Result<std::optional<std::string>> recorded_folder(const std::string& data, std::string_view name, bool wait) {
  if (auto made = files::create_folders(data); !made) return fail(made.error().context("creating " + data));
  const std::string record = detail::join_component(data, kRecordName);
  UniqueFd fd(::open(record.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(Error::os(errno).context("opening " + record));
  while (::flock(fd.get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK && !wait) return std::optional<std::string>();
    if (errno != EINTR) return fail(Error::os(errno).context("locking " + record));
  }
  char buf[4096];
  ssize_t got = 0;
  while ((got = ::pread(fd.get(), buf, sizeof buf, 0)) < 0 && errno == EINTR) {
  }
  if (got > 0) {
    std::string folder(buf, static_cast<std::size_t>(got));
    // Gone (a cleaned temporary folder) or not ours any more: made anew.
    if (folder[0] == '/' && !not_private(folder) && fits(folder, name)) return folder;
  }

  std::string folder = temporary_base(name) + "/zarn-" + std::to_string(::geteuid()) + "-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) return fail(Error::os(errno).context("creating a folder in " + temporary_base(name)));
  if (::chmod(folder.c_str(), 0700) != 0) return fail(Error::os(errno).context("creating " + folder));
  if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), folder.data(), folder.size(), 0) != static_cast<ssize_t>(folder.size())) {
    const int err = errno;
    ::rmdir(folder.c_str());
    return fail(Error::os(err).context("writing " + record));
  }
  return folder;
}

Result<std::optional<std::filesystem::path>> find_socket_path(std::string_view name, bool wait) {
  auto join = [&](const std::string& folder) {
    return std::optional(std::filesystem::path(detail::join_component(folder, std::string(name))));
  };
  if (auto xdg = runtime_dir(name)) return join(*xdg);

  const std::string data = data_dir().native();
  if (!data.empty() && data[0] == '/' && fits(data, name)) {
    if (auto made = files::create_folders(data); !made) return fail(made.error().context("creating " + data));
    if (only_ours(data)) return join(data);
  }
  auto folder = recorded_folder(data, name, wait);
  if (!folder) return fail(folder.error());
  if (!*folder) return std::optional<std::filesystem::path>();
  return join(**folder);
}

}  // namespace

Result<std::filesystem::path> socket_path(std::string_view name) {
  auto path = find_socket_path(name, true);
  if (!path) return fail(path.error());
  return **path;
}

Result<std::optional<std::filesystem::path>> try_socket_path(std::string_view name) {
  return find_socket_path(name, false);
}

}  // namespace zarn::control
