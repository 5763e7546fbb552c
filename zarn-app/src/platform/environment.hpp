#pragma once
// Variables the program sets for libraries that run inside it (its web
// view's tuning), and the environment the programs it starts get instead:
// the one it was started with. A player, a file manager or the engine must
// not run with settings meant for our web view.

#include <string>
#include <vector>

namespace zarn::platform {

// Sets `name` to `value` unless the environment already has `name`, and
// remembers it as the program's own. Call before any other thread starts.
void set_own_variable(const char* name, const char* value);

// The environment for a program this one starts: the current one without
// the variables `set_own_variable` added. Pass `get()` where `environ` would
// go; it lives as long as this object.
class ChildEnvironment {
 public:
  ChildEnvironment();
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace zarn::platform
