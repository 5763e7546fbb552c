#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "folders_impl.hpp"
#include "zarn/control/folders.hpp"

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

bool fits(const std::string& folder, std::string_view name) { return folder.size() + 1 + name.size() <= kMaxSocketPath; }

// A folder of ours that nobody else may enter. lstat: a link is not a folder.
bool private_folder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 07777) == 0700;
}

Result<std::string> fallback_folder(std::string_view name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string folder = detail::join_component(base, "zarn-" + std::to_string(::geteuid()));
  if (!fits(folder, name)) return fail("the runtime folder " + folder + " is too long for a socket address");
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // The umask may have taken more than we asked for.
    if (::chmod(folder.c_str(), 0700) != 0) return fail(Error::os(errno).context("creating " + folder));
    return folder;
  }
  if (errno != EEXIST) return fail(Error::os(errno).context("creating " + folder));
  if (!private_folder(folder)) {
    return fail(folder + " is not a private folder of ours (owner and mode 0700)", ErrorKind::permission_denied);
  }
  return folder;
}

}  // namespace

Result<std::filesystem::path> socket_path(std::string_view name) {
  std::string folder;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/' && private_folder(xdg) && fits(xdg, name)) {
    folder = xdg;
  } else {
    auto fallback = fallback_folder(name);
    if (!fallback) return fail(fallback.error());
    folder = std::move(*fallback);
  }
  return std::filesystem::path(detail::join_component(folder, std::string(name)));
}

}  // namespace zarn::control
