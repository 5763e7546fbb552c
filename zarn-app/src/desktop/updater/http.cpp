#include "desktop/updater/http.hpp"

#include <list>
#include <memory>
#include <system_error>
#include <thread>

#include <asio/async_result.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace zarn::desktop::updater {

void Cancellation::cancel() {
  std::lock_guard lock(mutex_);
  if (cancelled_.exchange(true)) return;
  for (auto& a : actions_) a();
  actions_.clear();
}

void Cancellation::on_cancel(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  if (cancelled_)
    action();
  else
    actions_.push_back(std::move(action));
}

void Cancellation::forget() {
  std::lock_guard lock(mutex_);
  actions_.clear();
}

namespace {

// The transfer threads of one execution context. Its shutdown (when the
// context is destroyed) cancels them and waits for them; from then on no
// result is posted to it.
class Transfers : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit Transfers(asio::execution_context& context) : asio::execution_context::service(context) {}
  ~Transfers() override { shutdown(); }

  // Runs `work` on a new thread; `deliver` gets its result unless the context
  // has shut down by then. Only a thread that can't be created fails.
  template <typename Deliver>
  Result<void> start(HttpRequest request, Deliver deliver) {
    std::lock_guard lock(mutex_);
    if (closed_) return fail("the program is shutting down");
    reap_finished();
    auto& t = running_.emplace_back();
    try {
      t.thread = std::thread([this, &t, request = std::move(request), deliver = std::move(deliver)]() mutable {
        auto result = fetch(request, t.cancel);
        std::lock_guard lock(mutex_);
        if (!closed_) deliver(std::move(result));
        t.done = true;
      });
    } catch (const std::system_error& e) {
      running_.pop_back();
      return fail("couldn't start a transfer: " + std::string(e.what()));
    }
    return {};
  }

 private:
  struct Transfer {
    std::thread thread;
    Cancellation cancel;
    bool done = false;
  };

  void shutdown() override {
    std::list<Transfer> running;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      running.splice(running.end(), running_);
    }
    for (auto& t : running) t.cancel.cancel();
    for (auto& t : running)
      if (t.thread.joinable()) t.thread.join();
  }

  void reap_finished() {
    for (auto it = running_.begin(); it != running_.end();) {
      if (it->done) {
        it->thread.join();  // past its last use of the lock: returns at once
        it = running_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mutex_;
  bool closed_ = false;
  std::list<Transfer> running_;
};

}  // namespace

asio::awaitable<Result<HttpResponse>> http_get(HttpRequest request) {
  auto executor = co_await asio::this_coro::executor;
  auto& transfers = asio::use_service<Transfers>(asio::query(executor, asio::execution::context));
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<HttpResponse>)>(
      [executor, &transfers](auto handler, HttpRequest req) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto started = transfers.start(std::move(req), [executor, shared](Result<HttpResponse> result) {
          asio::post(executor, [shared, result = std::move(result)]() mutable {
            std::move(*shared)(std::move(result));
          });
        });
        if (!started)
          asio::post(executor, [shared, error = started.error()]() mutable {
            std::move(*shared)(Result<HttpResponse>(tl::unexpect, std::move(error)));
          });
      },
      asio::use_awaitable, std::move(request));
}

}  // namespace zarn::desktop::updater
