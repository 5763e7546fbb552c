/*
 * Sends log records to one process-wide sink set by set_sink; with no sink set, it writes the
 * message of each record at warn or above to stderr. The sink lives in a shared_ptr that is
 * replaced under g_mutex. emit copies that pointer under the lock and calls the sink after
 * releasing it, so a sink replaced meanwhile stays alive until the call returns. warning and fatal
 * prefix their text before going through emit, and fatal then ends the process with std::_Exit,
 * which runs no exit handlers.
 */
#include "zarn/log.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace zarn::log {

namespace {
std::mutex g_mutex;
std::shared_ptr<const Sink> g_sink;
std::atomic<bool> g_enabled{false};

constexpr std::string_view kTarget = "zarn";

// One write, so lines from several threads do not interleave.
void write_line(std::string_view message) {
  std::string line(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}
}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  // Kept in step with g_sink, so enabled() can answer with a relaxed load and take no lock.
  g_enabled = g_sink != nullptr;
}

bool enabled() { return g_enabled.load(std::memory_order_relaxed); }

void emit(Level level, std::string_view target, std::string_view message, std::string_view field,
          std::string_view value) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(g_mutex);
    sink = g_sink;
  }
  if (sink)
    (*sink)(Record{level, target, message, field, value});
  else if (level >= Level::warn)
    write_line(message);
}

void warning(std::string_view text) { emit(Level::warn, kTarget, "zarn: warning: " + std::string(text)); }

void error(std::string_view text) { emit(Level::error, kTarget, text); }

void fatal(std::string_view text) {
  emit(Level::error, kTarget, "zarn: fatal: " + std::string(text));
  std::_Exit(fatal_exit_code);
}

}  // namespace zarn::log
