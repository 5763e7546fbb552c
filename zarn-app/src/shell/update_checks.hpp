#pragma once
// Update checks and installation, as the shell runs them on the async
// runtime. The updater facility behind desktop::App::updater() does the
// network, signature and installer work.

#include <chrono>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "desktop/app.hpp"
#include "shell/state.hpp"

namespace zarn::shell {

// Found (true), none (false), or the facility's error.
asio::awaitable<Result<bool>> check_update(desktop::App& app, ShellState& state);
// When the update loop checks: `first` after it starts, then `interval`
// after each check has ended, whatever its outcome.
struct UpdateLoopTimes {
  std::chrono::steady_clock::duration first = std::chrono::seconds(10);
  std::chrono::steady_clock::duration interval = std::chrono::seconds(21600);
};

// At the default `UpdateLoopTimes`; never returns.
asio::awaitable<void> update_loop(desktop::App& app, ShellState& state);
asio::awaitable<void> update_loop(desktop::App& app, ShellState& state, UpdateLoopTimes times);
// One check that reports its course with "update-status".
asio::awaitable<void> manual_update_check(desktop::App& app, ShellState& state);
// The stored update's version, or nothing.
std::optional<std::string> update_available(ShellState& state);
// Downloads, shuts the engine down and installs; only failures return, as
// the text the page shows.
asio::awaitable<tl::expected<void, std::string>> install_update(desktop::App& app, ShellState& state);

}  // namespace zarn::shell
