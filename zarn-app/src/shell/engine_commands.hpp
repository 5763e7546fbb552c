#pragma once
// The commands that reach the engine through its handle.

#include <asio/awaitable.hpp>

#include "desktop/app.hpp"
#include "shell/state.hpp"

namespace zarn::shell {

// sharing_limit, set_sharing_limit, snapshot (answered at once), play and
// stop (tasks); false for any other name.
bool engine_command(desktop::App& app, ShellState& state, desktop::Invocation call);
// Engine::shutdown on the registered engine, outcome ignored.
asio::awaitable<void> shutdown_engine(ShellState& state);

}  // namespace zarn::shell
