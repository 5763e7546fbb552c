#pragma once
// The UI thread's door for work handed in from any thread. Work that comes
// before the event loop can take it is held and passed on, in order, once the
// loop opens the gate; after that it goes straight through. Once teardown has
// begun the gate refuses, so a caller that promised something to a third
// party (a second launch waiting for its answer) can tell it was not taken.
//
//   UiGate gate;
//   gate.post(work);                 // held
//   gate.open(loop_post);            // work runs on the loop, later posts too
//   gate.close(quit_loop);           // quit_loop is the last work let through
//   gate.post(more);                 // false: refused

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace zarn::desktop {

class UiGate {
 public:
  using Work = std::function<void()>;
  // The event loop's own post; called with the gate's lock held, so it must
  // only queue the work.
  using Forward = std::function<void(Work)>;

  // Hands `work` to the loop, or holds it until the loop opens the gate.
  // False once the gate is closed: the work will never run.
  bool post(Work work) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    pass(std::move(work));
    return true;
  }

  // The loop takes work from now on: what was held goes first, in order.
  void open(Forward forward) {
    std::lock_guard lock(mutex_);
    forward_ = std::move(forward);
    for (auto& work : held_) forward_(std::move(work));
    held_.clear();
  }

  // Refuses all later work. `last`, when given and the gate was not closed
  // yet, is let through after everything accepted so far (the loop's own
  // exit, say).
  void close(Work last = {}) {
    std::lock_guard lock(mutex_);
    if (!closed_ && last) pass(std::move(last));
    closed_ = true;
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  void pass(Work work) {
    if (forward_)
      forward_(std::move(work));
    else
      held_.push_back(std::move(work));
  }

  mutable std::mutex mutex_;
  Forward forward_;
  std::deque<Work> held_;
  bool closed_ = false;
};

}  // namespace zarn::desktop
