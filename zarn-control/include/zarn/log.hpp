#pragma once
// The program's one logging facade. An event has a level, a target (the
// emitting module), a message and one named field. An installed sink receives
// every event; without one, debug-level and lower events go nowhere and
// warnings and errors are written to standard error as one line each, the
// message as it stands. Where there is no standard error (a windowed program)
// the line is lost and the caller carries on the same.

#include <functional>
#include <string_view>

namespace zarn::log {

enum class Level { trace, debug, info, warn, error };

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
  std::string_view field;
  std::string_view value;
};

using Sink = std::function<void(const Record&)>;

// Installs `sink` for the whole process; an empty function removes it.
void set_sink(Sink sink);

// Whether a sink is installed: lets callers skip building a costly field.
bool enabled();

void emit(Level level, std::string_view target, std::string_view message, std::string_view field = {},
          std::string_view value = {});

// The application's own lines. `warning` prefixes "zarn: warning: "; `error`
// writes its text unchanged.
void warning(std::string_view text);
void error(std::string_view text);

// The exit code of a program ended by a fatal error.
inline constexpr int fatal_exit_code = 101;

// A failure the program does not go on past: "zarn: fatal: " and `text`,
// then the process ends at once with `fatal_exit_code`.
[[noreturn]] void fatal(std::string_view text);

}  // namespace zarn::log
