#pragma once
// Jobs that must not overlap and must keep their order, run on the async
// runtime so that whoever posts them (the UI thread) never waits. One job
// runs at a time, in the order of the posts; posting from one thread gives
// that thread's order.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>

namespace zarn::runtime {

class InOrder {
 public:
  void post(const asio::any_io_executor& executor, std::function<void()> job) {
    {
      std::lock_guard lock(state_->mutex);
      state_->jobs.push_back(std::move(job));
      if (state_->running) return;  // the running drain takes it
      state_->running = true;
    }
    // The drain holds the state, so it may outlive this object.
    asio::post(executor, [state = state_] { drain(*state); });
  }

 private:
  struct State {
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    bool running = false;
  };

  static void drain(State& state) {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(state.mutex);
        if (state.jobs.empty()) {
          state.running = false;
          return;
        }
        job = std::move(state.jobs.front());
        state.jobs.pop_front();
      }
      job();
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zarn::runtime
