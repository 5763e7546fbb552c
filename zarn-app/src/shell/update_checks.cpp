/*
 * Runs update checks and installs on the async runtime. check_update asks the updater facility,
 * stores any find in the shared Updates and emits the update event with its version. update_loop
 * repeats it forever and only logs failures, while manual_update_check reports each outcome to the
 * page. install_update takes the stored record, downloads it, stops the engine and installs, then
 * exits or restarts as the installer answers.
 */
#include "shell/update_checks.hpp"

#include "runtime/timeout.hpp"
#include "shell/commands.hpp"
#include "shell/events.hpp"
#include "shell/updates.hpp"
#include "zarn/log.hpp"

namespace zarn::shell {
namespace {

void report_failure(const Error& error) { log::error("update check failed: " + error.message()); }

}  // namespace

asio::awaitable<Result<bool>> check_update(desktop::App& app, ShellState& state) {
  auto updater = app.updater().updater();
  if (!updater) co_return fail(updater.error());
  auto found = co_await (*updater)->check();
  if (!found) co_return fail(found.error());
  // Finding nothing leaves any earlier stored record in place.
  if (!*found) co_return false;
  // The version is copied first, because the record is moved into the store and the emit below
  // still needs it.
  std::string version = (*found)->version;
  state.updates.store(std::move(**found));
  // Sent after the lock is released; a failure to send changes nothing.
  (void)app.emit(events::update, version);
  co_return true;
}

asio::awaitable<void> update_loop(desktop::App& app, ShellState& state) {
  return update_loop(app, state, UpdateLoopTimes{});
}

asio::awaitable<void> update_loop(desktop::App& app, ShellState& state, UpdateLoopTimes times) {
  co_await runtime::sleep_for(times.first);
  for (;;) {
    auto r = co_await check_update(app, state);
    // A failed check does not end the loop; the next check still comes after the interval.
    if (!r) report_failure(r.error());
    co_await runtime::sleep_for(times.interval);
  }
}

asio::awaitable<void> manual_update_check(desktop::App& app, ShellState& state) {
  (void)app.emit(events::update_status, "checking");
  auto r = co_await check_update(app, state);
  // A found update sends no "update-status" here: the update event emitted by check_update tells
  // the page instead.
  if (!r) {
    report_failure(r.error());
    (void)app.emit(events::update_status, "failed");
  } else if (!*r) {
    (void)app.emit(events::update_status, "current");
  }
}

std::optional<std::string> update_available(ShellState& state) { return state.updates.pending_version(); }

asio::awaitable<tl::expected<void, std::string>> install_update(desktop::App& app, ShellState& state) {
  // The record is held by value, so a later check that replaces the stored one does not change
  // what this install uses.
  auto update = state.updates.pending();
  if (!update) co_return tl::unexpected<std::string>("There's no update to install.");
  auto failed = [](const Error& e) { return tl::unexpected<std::string>("Couldn't install the update: " + e.message()); };

  auto updater = app.updater().updater();
  if (!updater) co_return failed(updater.error());
  auto bytes = co_await (*updater)->download(*update);
  if (!bytes) co_return failed(bytes.error());

  co_await shutdown_engine(state);
  // Checks the signature first.
  auto installed = co_await (*updater)->install(*update, std::move(*bytes));
  if (!installed) co_return failed(installed.error());

  if (*installed == desktop::AfterInstall::exit) {
    // The installer (Windows) replaces the program: it ends as a quit does,
    // through the event loop, its tray icon and window closed.
    app.exit(0);
    co_return tl::expected<void, std::string>{};
  }
  co_await shutdown_engine(state);
  // Any other installer answer restarts the program in place.
  app.restart();
  co_return tl::expected<void, std::string>{};
}

}  // namespace zarn::shell
