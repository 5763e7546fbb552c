#pragma once
// Runs an operation under a time limit. When the limit passes first, the
// operation is cancelled and awaited to its end before this returns, so
// nothing it borrowed outlives the call.

#include <chrono>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace zarn::runtime {

// True when `op` ended (however) before `limit` passed.
inline asio::awaitable<bool> with_timeout(asio::awaitable<void> op, std::chrono::steady_clock::duration limit) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, limit);
  auto [order, op_error, timer_error] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(op), asio::experimental::deferred),
                                                       timer.async_wait(asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)op_error;
  (void)timer_error;
  co_return order[0] == 0;
}

// A pause on the runtime's timer: suspends the task, blocks no thread.
inline asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace zarn::runtime
