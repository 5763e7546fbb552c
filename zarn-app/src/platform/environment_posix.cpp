/*
 * Records the variables the program set for itself and copies environ without them for programs it
 * starts. A name is recorded only when it was absent and setenv succeeded, so a variable the user
 * already had still reaches children.
 */
#include "platform/environment.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

extern char** environ;

namespace zarn::platform {
namespace {

std::mutex own_mutex;
std::vector<std::string>& own_names() {
  static std::vector<std::string> names;
  return names;
}

bool is_own(std::string_view entry) {
  const auto equals = entry.find('=');
  // An entry without '=' is compared whole, because npos keeps the full text.
  const std::string_view name = entry.substr(0, equals);
  std::lock_guard lock(own_mutex);
  for (const auto& own : own_names())
    if (own == name) return true;
  return false;
}

}  // namespace

void set_own_variable(const char* name, const char* value) {
  if (std::getenv(name)) return;
  if (::setenv(name, value, 0) != 0) return;
  std::lock_guard lock(own_mutex);
  own_names().emplace_back(name);
}

ChildEnvironment::ChildEnvironment() {
  for (char** e = environ; e && *e; ++e)
    if (!is_own(*e)) entries_.emplace_back(*e);
  for (auto& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

}  // namespace zarn::platform
