#pragma once
// Everything the shell keeps between calls: the panel's state, the update a
// check found, and the engine handle (from setup on). main owns it for the
// life of the program; the desktop layer only ever holds the hooks that
// refer to it.

#include <atomic>
#include <memory>
#include <mutex>

#include "shell/panel_state.hpp"
#include "shell/updates.hpp"

namespace zarn::engine {
class Engine;
}

namespace zarn::shell {

class ShellState {
 public:
  PanelState panel;
  Updates updates;

  // nullptr before setup started it.
  std::shared_ptr<engine::Engine> engine() {
    std::lock_guard lock(engine_mutex_);
    return engine_;
  }
  void set_engine(std::shared_ptr<engine::Engine> engine) {
    std::lock_guard lock(engine_mutex_);
    engine_ = std::move(engine);
  }

  // Set once a quit has begun. From then on a second launch is not taken:
  // it waits for this instance to end and becomes the instance itself, so a
  // link it carries is played rather than lost with the quitting one.
  void begin_quit() { quitting_ = true; }
  bool quitting() const { return quitting_; }

 private:
  std::atomic<bool> quitting_{false};
  std::mutex engine_mutex_;
  std::shared_ptr<engine::Engine> engine_;
};

}  // namespace zarn::shell
