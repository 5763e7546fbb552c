/*
 * Saves each variable's value only the first time set touches it, so several sets in one scope
 * still go back to the value from before the first of them. The destructor puts every saved value
 * back, and a saved nullopt unsets the variable again. Copying is deleted so the values are
 * restored once.
 */
#pragma once
// Sets environment variables for one test and puts the old values back.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace zarn::test {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto& [name, old] : saved_) apply(name, old);
  }
  // nullopt: unset.
  void set(const std::string& name, std::optional<std::string> value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    apply(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // An empty value passed to _putenv_s removes the variable, which stands in for unset on
    // Windows.
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
#endif
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace zarn::test
