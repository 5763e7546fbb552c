#pragma once
// The handle through which the shell reaches the engine task: commands go
// through a queue of `kCommandSlots` slots with one-shot replies, the upload
// limit through a latest-value channel, and the panel snapshot is read under
// its own lock. play and stop have no time limit; shutdown gives up after the
// options' `shutdown_limit`.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "desktop/emitter.hpp"
#include "engine/command.hpp"
#include "engine/launch.hpp"
#include "engine/snapshot.hpp"
#include "zarn/error.hpp"

namespace zarn::engine {

struct EngineOptions {
  // Durations are injectable for tests; the defaults are the real ones.
  std::chrono::milliseconds launch_retry{100}, launch_deadline{5000}, retry_pause{2000}, stats_period{1000},
      shutdown_limit{5000};
  // How long an engine we launched may go without its pipe before it is
  // taken for hung, ended and launched again: room for a slow first start.
  std::chrono::milliseconds hung_limit{std::chrono::minutes(3)};
  // Launches the engine when its pipe is missing; empty = spawn_daemon.
  std::function<Result<EngineProcess>()> spawn;
};

class Engine {
 public:
  static std::shared_ptr<Engine> start(desktop::Emitter& app, asio::any_io_executor executor,
                                       std::optional<std::uint64_t> limit, EngineOptions options = {});

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // Failure = the text the page shows.
  asio::awaitable<tl::expected<void, std::string>> play(std::string ticket);
  asio::awaitable<tl::expected<void, std::string>> stop(std::string stream);
  // Bounded by the shutdown limit from its start; the outcome is ignored.
  asio::awaitable<void> shutdown();
  PanelSnapshot snapshot();
  std::optional<std::uint64_t> sharing_limit();
  // Stores the value and marks it new even when it equals the old one.
  void set_sharing_limit(std::optional<std::uint64_t> limit);

 private:
  Engine(asio::any_io_executor executor, std::shared_ptr<CommandQueue> queue, std::shared_ptr<SharedSnapshot> snapshot,
         std::shared_ptr<LimitChannel> limit, EngineOptions options);
  // Queues a play or stop command for `target` and waits for its outcome.
  template <typename Request>
  asio::awaitable<tl::expected<void, std::string>> ask(std::string target);

  asio::any_io_executor executor_;
  runtime::QueueSender<Command> commands_;
  std::shared_ptr<SharedSnapshot> snapshot_;
  std::shared_ptr<LimitChannel> limit_;
  EngineOptions options_;
};

}  // namespace zarn::engine
