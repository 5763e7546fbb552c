#pragma once
// A tiny logging facade for diagnostics: an event has a level, a target (the
// emitting module), a message and one named field. No sink is installed by
// default, so events go nowhere; a test or a debugging build installs one.

#include <functional>
#include <string_view>

namespace zarn::control::log {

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

void emit(Level level, std::string_view target, std::string_view message, std::string_view field,
          std::string_view value);

}  // namespace zarn::control::log
