#pragma once
// A bounded multi-producer queue with one receiver. Senders wait for a free
// slot in arrival order; a sender whose wait is cancelled takes its item back
// unless it was already queued. The queue closes when the receiver closes it
// (every queued and waiting item is then dropped, and later sends fail) and
// reports itself closed to the receiver once every sender is gone and it is
// empty. Nothing is taken out except by try_receive, so a dropped wait on
// the receiver's doorbell loses nothing.

#include <cstddef>
#include <deque>
#include <optional>
#include <memory>
#include <mutex>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/doorbell.hpp"

namespace zarn::runtime {

template <typename T>
class BoundedQueue {
 public:
  struct Empty {};
  struct Closed {};
  using Polled = std::variant<T, Empty, Closed>;

  BoundedQueue(asio::any_io_executor ex, std::size_t capacity)
      : executor_(ex), capacity_(capacity), ready_(ex) {}

  // True when queued, false when the queue is closed. A cancelled wait for a
  // slot throws like any cancelled operation; the item is then not queued.
  asio::awaitable<bool> send(T item) {
    auto waiter = std::make_shared<Waiter>(executor_);
    {
      std::unique_lock lock(mutex_);
      if (closed_) co_return false;
      if (items_.size() < capacity_ && waiting_.empty()) {
        items_.push_back(std::move(item));
        lock.unlock();
        ready_.ring();
        co_return true;
      }
      waiter->item.emplace(std::move(item));
      waiting_.push_back(waiter);
    }
    try {
      for (;;) {
        {
          std::lock_guard lock(mutex_);
          if (waiter->state != Waiter::waiting) break;
        }
        co_await waiter->bell.async_wait(asio::use_awaitable);
      }
    } catch (...) {
      std::unique_lock lock(mutex_);
      std::optional<T> dropped;
      if (waiter->state == Waiter::waiting) {
        std::erase(waiting_, waiter);
        dropped = std::move(waiter->item);
      }
      lock.unlock();
      throw;
    }
    std::lock_guard lock(mutex_);
    co_return waiter->state == Waiter::queued;
  }

  Polled try_receive() {
    std::unique_lock lock(mutex_);
    if (!items_.empty()) {
      T item = std::move(items_.front());
      items_.pop_front();
      if (!waiting_.empty()) {
        auto w = waiting_.front();
        waiting_.pop_front();
        items_.push_back(std::move(*w->item));
        w->item.reset();
        w->state = Waiter::queued;
        lock.unlock();
        w->bell.ring();
      }
      return Polled(std::in_place_index<0>, std::move(item));
    }
    if (closed_ || senders_ == 0) return Closed{};
    return Empty{};
  }

  // Rung after every send and when the last sender leaves.
  Doorbell& ready() { return ready_; }

  void close() {
    std::deque<T> items;
    std::deque<std::shared_ptr<Waiter>> waiting;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      items.swap(items_);
      waiting.swap(waiting_);
      for (auto& w : waiting) w->state = Waiter::closed;
    }
    for (auto& w : waiting) {
      w->item.reset();
      w->bell.ring();
    }
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    {
      std::lock_guard lock(mutex_);
      --senders_;
    }
    ready_.ring();
  }

 private:
  struct Waiter {
    enum State { waiting, queued, closed };
    explicit Waiter(asio::any_io_executor ex) : bell(std::move(ex)) {}
    std::optional<T> item;
    State state = waiting;
    Doorbell bell;
  };

  asio::any_io_executor executor_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::deque<T> items_;
  std::deque<std::shared_ptr<Waiter>> waiting_;
  std::size_t senders_ = 0;
  bool closed_ = false;
  Doorbell ready_;
};

// A counted sending side: the queue learns when the last one is gone.
template <typename T>
class QueueSender {
 public:
  explicit QueueSender(std::shared_ptr<BoundedQueue<T>> q) : queue_(std::move(q)) { queue_->add_sender(); }
  QueueSender(const QueueSender& o) : queue_(o.queue_) { queue_->add_sender(); }
  QueueSender& operator=(const QueueSender&) = delete;
  ~QueueSender() { queue_->drop_sender(); }
  asio::awaitable<bool> send(T item) { return queue_->send(std::move(item)); }

 private:
  std::shared_ptr<BoundedQueue<T>> queue_;
};

// The receiving side: the queue closes when it goes.
template <typename T>
class QueueReceiver {
 public:
  explicit QueueReceiver(std::shared_ptr<BoundedQueue<T>> q) : queue_(std::move(q)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&&) = delete;
  ~QueueReceiver() {
    if (queue_) queue_->close();
  }
  BoundedQueue<T>& operator*() { return *queue_; }
  BoundedQueue<T>* operator->() { return queue_.get(); }

 private:
  std::shared_ptr<BoundedQueue<T>> queue_;
};

}  // namespace zarn::runtime
