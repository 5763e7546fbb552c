#pragma once
// A latest-value channel: the sender replaces the value, the receiver learns
// that a value was stored since it last looked (also when it equals the old
// one). Unseen values stay unseen until the receiver takes them; waiting on
// the doorbell and dropping the wait loses nothing.

#include <cstdint>
#include <mutex>
#include <optional>

#include <asio/any_io_executor.hpp>

#include "runtime/doorbell.hpp"

namespace zarn::runtime {

template <typename T>
class Latest {
 public:
  Latest(asio::any_io_executor ex, T initial) : value_(std::move(initial)), bell_(std::move(ex)) {}

  // Sender side.
  void store(T value) {
    {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
      ++version_;
    }
    bell_.ring();
  }
  void close_sender() {
    {
      std::lock_guard lock(mutex_);
      sender_gone_ = true;
    }
    bell_.ring();
  }

  // Either side: the value held now.
  T get() {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Receiver side. `seen` is the receiver's own mark, 0 at the start.
  std::optional<T> take_new(std::uint64_t& seen) {
    std::lock_guard lock(mutex_);
    if (version_ == seen) return std::nullopt;
    seen = version_;
    return value_;
  }
  // The sender is gone and nothing unseen is left.
  bool exhausted(std::uint64_t seen) {
    std::lock_guard lock(mutex_);
    return sender_gone_ && version_ == seen;
  }
  Doorbell& bell() { return bell_; }

 private:
  std::mutex mutex_;
  T value_;
  std::uint64_t version_ = 0;
  bool sender_gone_ = false;
  Doorbell bell_;
};

}  // namespace zarn::runtime
