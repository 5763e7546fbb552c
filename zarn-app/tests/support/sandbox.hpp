#pragma once
// A test's own corner of the machine: a fresh folder under the system's
// temporary folder, and environment variables changed for the test. When the
// sandbox ends, every variable gets its old value back (or is unset again) and
// the folder is removed (with patience for a test engine that is still
// exiting, see remove_tree.hpp).

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>

#include <vector>

#include "zarn/control/wide.hpp"
#endif

#include "support/remove_tree.hpp"

namespace zarn::testing {

class Sandbox {
 public:
  // The folder is named "zarn-<purpose>-<random digits>": short enough that
  // a data folder inside it still holds our socket files (107 bytes a path).
  explicit Sandbox(std::string_view purpose = "test") {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("zarn-" + std::string(purpose) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox() {
    for (const auto& [name, old] : saved_) apply(name, old);
    remove_tree(path_);
  }

  const std::filesystem::path& path() const { return path_; }

  // Sets `name` to `value` until the sandbox ends; nothing unsets it. A path
  // keeps its native form, so any file name can be passed on.
  void set_env(const std::string& name, const std::optional<std::filesystem::path>& value) {
    if (!saved_.count(name)) saved_[name] = current(name);
    apply(name, value ? std::optional(value->native()) : std::nullopt);
  }

 private:
  using Native = std::filesystem::path::string_type;

#ifdef _WIN32
  // The process's own environment, which is what the code under test and
  // the programs it starts read.
  static std::optional<Native> current(const std::string& name) {
    const auto wide = control::to_wide(name);
    const DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::vector<wchar_t> buf(n);
    GetEnvironmentVariableW(wide.c_str(), buf.data(), n);
    return Native(buf.data());
  }
  static void apply(const std::string& name, const std::optional<Native>& value) {
    // The C library keeps a copy of its own; both must agree.
    const auto wide = control::to_wide(name);
    _wputenv_s(wide.c_str(), value ? value->c_str() : L"");
    SetEnvironmentVariableW(wide.c_str(), value ? value->c_str() : nullptr);
  }
#else
  static std::optional<Native> current(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? std::optional<Native>(v) : std::nullopt;
  }
  static void apply(const std::string& name, const std::optional<Native>& value) {
    value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  }
#endif

  std::filesystem::path path_;
  std::map<std::string, std::optional<Native>> saved_;
};

}  // namespace zarn::testing
