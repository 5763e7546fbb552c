#pragma once
// A wake-up signal that remembers one ring. Waiters re-check their own state
// after every wake-up, so a stale ring costs one extra look and a ring that
// arrives before the wait is never lost. Waits are cancellable per operation,
// which makes them safe to race in a parallel group.
//
// A ring may come from any thread at any time: while the context runs, while
// its shutdown destroys the tasks still pending (a task holding a reply drops
// it on its way out), or after the context is gone (the engine handle outlives
// the runtime). So the waits are parked here rather than in the context, and
// the context's shutdown destroys every wait parked on its doorbells, unrun,
// as it destroys its other pending work. From then on a ring wakes nobody,
// whatever order the rest of the context's work is destroyed in.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>

namespace zarn::runtime {

namespace detail {

// A wait parked on a doorbell. complete() hands its handler to the handler's
// executor; destroying it unrun drops the handler.
struct ParkedWait {
  virtual ~ParkedWait() = default;
  virtual void complete(std::error_code ec) = 0;
};

struct Parked {
  std::uint64_t number;
  std::unique_ptr<ParkedWait> wait;
};

// One doorbell's state, guarded by its context's Bells::mutex.
struct BellState {
  bool rung = false;
  std::uint64_t waits = 0;  // numbers the waits, so a late cancellation finds its own or nothing
  std::deque<Parked> parked;
};

// The doorbells of one execution context. Shared by the doorbells and the
// context's service, so it outlives whichever goes last.
struct Bells {
  std::mutex mutex;
  bool down = false;                          // the context has shut down
  std::unordered_set<BellState*> with_waits;  // doorbells with parked waits
};

class DoorbellService final : public asio::execution_context::service {
 public:
  using key_type = DoorbellService;
  inline static asio::execution_context::id id;

  explicit DoorbellService(asio::execution_context& context) : service(context) {}
  const std::shared_ptr<Bells>& bells() const { return bells_; }

 private:
  void shutdown() override {
    std::vector<Parked> dropped;
    {
      std::lock_guard lock(bells_->mutex);
      bells_->down = true;
      for (BellState* bell : bells_->with_waits) {
        for (auto& p : bell->parked) dropped.push_back(std::move(p));
        bell->parked.clear();
      }
      bells_->with_waits.clear();
    }
    // Outside the lock: the tasks dropped here may ring or drop doorbells.
    dropped.clear();
  }

  std::shared_ptr<Bells> bells_ = std::make_shared<Bells>();
};

template <typename Handler>
class ParkedHandler final : public ParkedWait {
 public:
  ParkedHandler(Handler handler, const asio::any_io_executor& fallback)
      : handler_(std::move(handler)),
        work_(asio::prefer(asio::get_associated_executor(handler_, fallback), asio::execution::outstanding_work.tracked)) {}

  Handler& handler() { return handler_; }

  void complete(std::error_code ec) override {
    auto executor = work_;
    asio::post(executor, [handler = std::move(handler_), work = std::move(work_), ec]() mutable {
      asio::get_associated_cancellation_slot(handler).clear();
      std::move(handler)(ec, true);
    });
  }

 private:
  Handler handler_;
  asio::any_io_executor work_;  // keeps the context's run() going while parked
};

// Takes the parked wait numbered `number` (or, with 0, the first) off `bell`.
inline std::unique_ptr<ParkedWait> unpark(Bells& bells, BellState& bell, std::uint64_t number) {
  auto it = number == 0 ? bell.parked.begin()
                        : std::find_if(bell.parked.begin(), bell.parked.end(),
                                       [number](const Parked& p) { return p.number == number; });
  if (it == bell.parked.end()) return nullptr;
  auto wait = std::move(it->wait);
  bell.parked.erase(it);
  if (bell.parked.empty()) bells.with_waits.erase(&bell);
  return wait;
}

}  // namespace detail

class Doorbell {
 public:
  explicit Doorbell(asio::any_io_executor executor)
      : executor_(std::move(executor)),
        bells_(asio::use_service<detail::DoorbellService>(asio::query(executor_, asio::execution::context)).bells()) {}
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;
  // Waits still parked end with operation_aborted.
  ~Doorbell() {
    std::vector<detail::Parked> left;
    {
      std::lock_guard lock(bells_->mutex);
      for (auto& p : state_->parked) left.push_back(std::move(p));
      state_->parked.clear();
      bells_->with_waits.erase(state_.get());
    }
    for (auto& p : left) p.wait->complete(asio::error::operation_aborted);
  }

  // Wakes the first waiter, or is remembered for the next wait.
  void ring() {
    std::unique_ptr<detail::ParkedWait> woken;
    {
      std::lock_guard lock(bells_->mutex);
      woken = detail::unpark(*bells_, *state_, 0);
      if (!woken) state_->rung = true;
    }
    if (woken) woken->complete({});
  }

  // Completion signature: void(std::error_code, bool).
  template <typename Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void(std::error_code, bool)>([this](auto handler) { park(std::move(handler)); },
                                                                   token);
  }

 private:
  // Cancels one parked wait; a wait already woken or dropped is left alone.
  struct Cancel {
    std::shared_ptr<detail::Bells> bells;
    std::weak_ptr<detail::BellState> state;
    std::uint64_t number;
    void operator()(asio::cancellation_type) {
      auto bell = state.lock();
      if (!bell) return;
      std::unique_ptr<detail::ParkedWait> cancelled;
      {
        std::lock_guard lock(bells->mutex);
        cancelled = detail::unpark(*bells, *bell, number);
      }
      if (cancelled) cancelled->complete(asio::error::operation_aborted);
    }
  };

  template <typename Handler>
  void park(Handler handler) {
    auto wait = std::make_unique<detail::ParkedHandler<Handler>>(std::move(handler), executor_);
    auto slot = asio::get_associated_cancellation_slot(wait->handler());
    std::unique_lock lock(bells_->mutex);
    if (state_->rung || bells_->down) {
      const std::error_code ec = state_->rung ? std::error_code{} : asio::error::operation_aborted;
      state_->rung = false;
      lock.unlock();
      wait->complete(ec);
      return;
    }
    const std::uint64_t number = ++state_->waits;
    // Before the wait can be woken: the woken handler clears its slot.
    if (slot.is_connected()) slot.template emplace<Cancel>(Cancel{bells_, state_, number});
    state_->parked.push_back({number, std::move(wait)});
    bells_->with_waits.insert(state_.get());
  }

  asio::any_io_executor executor_;
  std::shared_ptr<detail::Bells> bells_;
  std::shared_ptr<detail::BellState> state_ = std::make_shared<detail::BellState>();
};

}  // namespace zarn::runtime
