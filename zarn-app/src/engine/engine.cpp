/*
 * Creates the engine handle and starts the engine task on the executor, giving both sides the same
 * command queue, snapshot and limit channel. play and stop go through ask, which queues a command
 * carrying a one-shot sender and then waits on the paired receiver. shutdown sends its own command
 * and is cut off after shutdown_limit, whatever the outcome. The snapshot and the sharing limit
 * bypass the queue and are read or written directly through their shared objects.
 */
#include "engine/engine.hpp"

#include <asio/co_spawn.hpp>
#include <exception>

#include "engine/task.hpp"
#include "runtime/timeout.hpp"
#include "zarn/log.hpp"

namespace zarn::engine {

Engine::Engine(asio::any_io_executor executor, std::shared_ptr<CommandQueue> queue,
               std::shared_ptr<SharedSnapshot> snapshot, std::shared_ptr<LimitChannel> limit, EngineOptions options)
    : executor_(std::move(executor)),
      commands_(std::move(queue)),
      snapshot_(std::move(snapshot)),
      limit_(std::move(limit)),
      options_(std::move(options)) {}

Engine::~Engine() { limit_->close_sender(); }

std::shared_ptr<Engine> Engine::start(desktop::Emitter& app, asio::any_io_executor executor,
                                      std::optional<std::uint64_t> limit, EngineOptions options) {
  auto queue = std::make_shared<CommandQueue>(executor, kCommandSlots);
  auto snapshot = std::make_shared<SharedSnapshot>(app);
  auto channel = std::make_shared<LimitChannel>(executor, limit);
  // Built with new because the constructor is private, and make_shared cannot reach it.
  std::shared_ptr<Engine> engine(new Engine(executor, queue, snapshot, channel, options));
  asio::co_spawn(executor,
                 run_engine(TaskContext{&app, snapshot, runtime::QueueReceiver<Command>(queue), channel, options}),
                 [](std::exception_ptr e) {
                   // Only a programming error gets here; say so rather than vanish.
                   if (!e) return;
                   // Rethrowing is the only way to get at the exception object held by an
                   // exception_ptr and log its text.
                   try {
                     std::rethrow_exception(e);
                   } catch (const std::exception& x) {
                     log::error(std::string("engine task ended: ") + x.what());
                   } catch (...) {
                     log::error("engine task ended");
                   }
                 });
  return engine;
}

template <typename Request>
asio::awaitable<tl::expected<void, std::string>> Engine::ask(std::string target) {
  auto [tx, rx] = runtime::make_oneshot<Outcome>(executor_);
  auto send = commands_.send(Command(Request{std::move(target), std::move(tx)}));
  // A send that reports failure and a reply that never arrives both give the caller the
  // kNotRunning text.
  if (!co_await std::move(send)) co_return tl::unexpected(kNotRunning);
  auto reply = co_await rx.receive();
  if (!reply) co_return tl::unexpected(kNotRunning);
  co_return *reply;
}

asio::awaitable<tl::expected<void, std::string>> Engine::play(std::string ticket) {
  return ask<PlayCommand>(std::move(ticket));
}

asio::awaitable<tl::expected<void, std::string>> Engine::stop(std::string stream) {
  return ask<StopCommand>(std::move(stream));
}

asio::awaitable<void> Engine::shutdown() {
  // A lambda with no captures that takes self as a parameter: parameters are copied into the
  // coroutine frame, while captures would live in the lambda object, which is gone before the
  // coroutine finishes.
  auto request = [](Engine* self) -> asio::awaitable<void> {
    auto [tx, rx] = runtime::make_oneshot<std::monostate>(self->executor_);
    auto send = self->commands_.send(Command(ShutdownCommand{std::move(tx)}));
    if (!co_await std::move(send)) co_return;
    (void)co_await rx.receive();
  };
  // Acknowledged, not running or out of time: the callers go on either way.
  auto bounded = runtime::with_timeout(request(this), options_.shutdown_limit);
  (void)co_await std::move(bounded);
}

PanelSnapshot Engine::snapshot() { return snapshot_->copy(); }

std::optional<std::uint64_t> Engine::sharing_limit() { return limit_->get(); }

void Engine::set_sharing_limit(std::optional<std::uint64_t> limit) { limit_->store(limit); }

}  // namespace zarn::engine
