#pragma once
// A wake-up signal that remembers one ring. Waiters re-check their own state
// after every wake-up, so a stale ring costs one extra look and a ring that
// arrives before the wait is never lost. Waits are cancellable per operation,
// which makes them safe to race in a parallel group.

#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/experimental/concurrent_channel.hpp>

namespace zarn::runtime {

class Doorbell {
 public:
  explicit Doorbell(asio::any_io_executor executor) : channel_(std::move(executor), 1) {}

  void ring() { channel_.try_send(std::error_code{}, true); }

  // Completion signature: void(std::error_code, bool).
  template <typename Token>
  auto async_wait(Token&& token) {
    return channel_.async_receive(std::forward<Token>(token));
  }

 private:
  asio::experimental::concurrent_channel<void(std::error_code, bool)> channel_;
};

}  // namespace zarn::runtime
