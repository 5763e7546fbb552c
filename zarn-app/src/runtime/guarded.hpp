#pragma once
// A value behind a named lock. A holder that throws while changing the value
// leaves it poisoned: every later use is a fatal programming error reported
// with the lock's name ("snapshot lock", "ticket lock", ...), never a
// condition to recover from, because the value may be half-changed.

#include <atomic>
#include <mutex>
#include <string_view>
#include <utility>

#include "zarn/log.hpp"

namespace zarn::runtime {

template <typename T>
class Guarded {
 public:
  explicit Guarded(std::string_view name, T value = T{}) : name_(name), value_(std::move(value)) {}

  // Runs `f(T&)` with the lock held and returns its result.
  template <typename F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    if (poisoned_) log::fatal(name_);
    struct Poison {
      Guarded* self;
      bool done = false;
      ~Poison() {
        if (!done) self->poisoned_ = true;
      }
    } guard{this};
    if constexpr (std::is_void_v<decltype(f(value_))>) {
      f(value_);
      guard.done = true;
    } else {
      decltype(auto) r = f(value_);
      guard.done = true;
      return r;
    }
  }

  T get() {
    return with([](T& v) { return v; });
  }
  void set(T v) {
    with([&](T& cur) { cur = std::move(v); });
  }
  // Takes the value out, leaving a default one.
  T take() {
    return with([](T& v) { return std::exchange(v, T{}); });
  }

  std::string_view name() const { return name_; }

 private:
  std::string_view name_;
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace zarn::runtime
