#include "zarn/control/log.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace zarn::control::log {

namespace {
std::mutex g_mutex;
std::shared_ptr<const Sink> g_sink;
std::atomic<bool> g_enabled{false};
}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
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
  if (sink) (*sink)(Record{level, target, message, field, value});
}

}  // namespace zarn::control::log
