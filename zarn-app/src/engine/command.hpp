#pragma once
// Requests from the Engine handle to the engine task, each with its one-shot
// reply. The upload limit does not travel as a command.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <tl/expected.hpp>

#include "runtime/bounded_queue.hpp"
#include "runtime/latest.hpp"
#include "runtime/oneshot.hpp"

namespace zarn::engine {

using Outcome = tl::expected<void, std::string>;

struct PlayCommand {
  std::string ticket;
  runtime::OneShotSender<Outcome> reply;
};
struct StopCommand {
  std::string stream;
  runtime::OneShotSender<Outcome> reply;
};
struct ShutdownCommand {
  runtime::OneShotSender<std::monostate> reply;
};

using Command = std::variant<PlayCommand, StopCommand, ShutdownCommand>;
using CommandQueue = runtime::BoundedQueue<Command>;
using LimitChannel = runtime::Latest<std::optional<std::uint64_t>>;

inline constexpr std::size_t kCommandSlots = 16;
inline constexpr const char* kNotRunning = "Zarn's background engine isn't running.";

}  // namespace zarn::engine
