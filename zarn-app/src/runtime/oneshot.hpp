#pragma once
// A one-shot reply: one value travels from the sender to the receiver. A
// sender dropped without sending wakes the receiver with nothing; a value
// sent after the receiver is gone is simply dropped.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/doorbell.hpp"

namespace zarn::runtime {

template <typename T>
struct OneShotState {
  explicit OneShotState(asio::any_io_executor ex) : bell(std::move(ex)) {}
  std::mutex mutex;
  std::optional<T> value;
  bool sender_gone = false;
  Doorbell bell;
};

template <typename T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<OneShotState<T>> s) : state_(std::move(s)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    if (this != &o) {
      drop();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~OneShotSender() { drop(); }

  void send(T value) {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->value = std::move(value);
      state_->sender_gone = true;
    }
    state_->bell.ring();
    state_.reset();
  }

 private:
  void drop() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
    }
    state_->bell.ring();
    state_.reset();
  }
  std::shared_ptr<OneShotState<T>> state_;
};

template <typename T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<OneShotState<T>> s) : state_(std::move(s)) {}

  // The value, or nothing when the sender was dropped without one.
  asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->value) co_return std::move(state_->value);
        if (state_->sender_gone) co_return std::nullopt;
      }
      co_await state_->bell.async_wait(asio::use_awaitable);
    }
  }

 private:
  std::shared_ptr<OneShotState<T>> state_;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot(asio::any_io_executor ex) {
  auto s = std::make_shared<OneShotState<T>>(std::move(ex));
  return {OneShotSender<T>(s), OneShotReceiver<T>(s)};
}

}  // namespace zarn::runtime
