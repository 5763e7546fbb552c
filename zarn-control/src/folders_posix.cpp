#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "folders_impl.hpp"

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
