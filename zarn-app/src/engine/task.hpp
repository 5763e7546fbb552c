#pragma once
// The engine task: connects to the engine (launching it when its pipe is
// missing), retries a pause after every failure, and while connected serves
// the command queue, the engine's stream events, limit changes and the
// statistics timer, one at a time (durations in `EngineOptions`).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include "desktop/emitter.hpp"
#include "engine/command.hpp"
#include "engine/engine.hpp"
#include "engine/snapshot.hpp"
#include "engine/stats.hpp"
#include "zarn/control/client.hpp"
#include "zarn/error.hpp"

namespace zarn::engine {

struct TaskContext {
  desktop::Emitter* app;
  std::shared_ptr<SharedSnapshot> snapshot;
  runtime::QueueReceiver<Command> commands;
  std::shared_ptr<LimitChannel> limit;
  EngineOptions options;
};

asio::awaitable<void> run_engine(TaskContext ctx);

// The reply text of a failed Play.
std::string play_error_text(const Error& error);
// Whether a SetUploadCap outcome counts as applied.
bool limit_applied(const Result<control::Reply>& outcome);

// One statistics poll: requests in stream-id order, one at a time, then the
// whole row list is replaced.
asio::awaitable<void> refresh_stats(control::Client& client, StreamMap& streams, SharedSnapshot& snapshot);

// ---- the wait over the connected loop's four inputs ------------------------

namespace selected {
struct QueueClosed {};
struct EndOfStream {};
struct ReadError {
  Error error;
};
struct LimitChanged {
  std::optional<std::uint64_t> value;
};
struct Tick {};
}  // namespace selected

using Selected = std::variant<Command, selected::QueueClosed, control::ServerMsg, selected::EndOfStream,
                              selected::ReadError, selected::LimitChanged, selected::Tick>;

struct Inputs {
  CommandQueue& commands;
  control::Client& client;
  LimitChannel& limit;
  std::uint64_t& limit_seen;
  // The statistics timer: the next tick's due time and the period.
  Clock::time_point& next_tick;
  Clock::duration period;
};

// Polls the ready inputs from a random start each time; waits for any of
// them when none is. The waits that lose are dropped without losing input.
asio::awaitable<Selected> select_next(Inputs inputs);

}  // namespace zarn::engine
