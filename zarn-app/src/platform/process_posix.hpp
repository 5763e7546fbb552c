#pragma once
// Starting a program on Linux that gets standard input, output and error and
// nothing else of ours. A started program otherwise inherits every
// descriptor this one holds without close-on-exec (the web view's libraries
// and GLib open some so), and the engine keeps them for as long as it runs,
// long after we are gone. Every program we start gets the environment of
// `ChildEnvironment`.

#include <sys/types.h>

#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace zarn::platform {

// Where one of the started program's standard streams comes from: /dev/null,
// the same stream as ours, or (any other value) a descriptor of ours.
inline constexpr int kNullStream = -1;
inline constexpr int kOurStream = -2;

struct ProgramStart {
  std::string file;                // a path, or a name looked up on PATH
  std::vector<std::string> argv;   // argv[0] first
  int input = kNullStream;
  int output = kNullStream;
  int error = kNullStream;
  bool new_session = false;        // its own session: no terminal signals of ours
};

// Starts the program; its process id, or the errno of the failure.
tl::expected<pid_t, int> start_program(const ProgramStart& start);

// Replaces this process with the program at `path` (our standard streams
// stay); returns only the errno of the failure.
int replace_program(const std::string& path, const std::vector<std::string>& argv);

}  // namespace zarn::platform
