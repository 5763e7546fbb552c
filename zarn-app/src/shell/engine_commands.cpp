#include "shell/engine_commands.hpp"

#include "runtime/guarded.hpp"
#include "shell/commands.hpp"
#include "shell/panel_state.hpp"
#include "shell/settings.hpp"

#include "engine/engine.hpp"

namespace zarn::shell {

namespace {

using desktop::Invocation;

using EnginePtr = std::shared_ptr<engine::Engine>;

// Looked up after the arguments, as the bridge does for registered state.
EnginePtr engine_or_reject(ShellState& state, const Invocation& call) {
  auto engine = state.engine();
  if (!engine) call.reject(missing_state_text(call.command, "engine"));
  return engine;
}

void set_sharing_limit(desktop::App& app, ShellState& state, const Invocation& call) {
  auto limit = limit_argument(call);
  if (!limit) return call.reject(limit.error());
  auto engine = engine_or_reject(state, call);
  if (!engine) return;
  const auto v = *limit;
  if (v && !sharing_limit_in_range(*v)) return call.reject(limit_range_text);
  // The disk work waits for the disk, which the UI thread must never do. The
  // saves keep their order, so the last limit asked for is the one kept.
  std::weak_ptr<engine::Engine> weak = engine;  // the engine's owner decides how long it lives
  state.panel.settings_saves().post(app.executor(), [weak, v, call, path = settings_path()] {
    if (auto saved = save_settings(Settings{v}, path); !saved) {
      return call.reject("Couldn't save the limit: " + saved.error().message());
    }
    // Only a saved limit reaches the engine.
    if (auto engine = weak.lock()) engine->set_sharing_limit(v);
    call.resolve(nullptr);
  });
}

// play and stop: the argument, then the engine, then its answer.
asio::awaitable<void> engine_task(ShellState& state, Invocation call, const char* key, bool play) {
  auto arg = text_argument(call, key);
  if (!arg) {
    call.reject(arg.error());
    co_return;
  }
  auto engine = engine_or_reject(state, call);
  if (!engine) co_return;
  // The operation is made before it is awaited: GCC 12 may destroy a
  // temporary inside a co_await expression twice.
  auto operation = play ? engine->play(std::move(*arg)) : engine->stop(std::move(*arg));
  auto r = co_await std::move(operation);
  r ? call.resolve(nullptr) : call.reject(r.error());
}

}  // namespace

bool engine_command(desktop::App& app, ShellState& state, Invocation call) {
  const std::string& name = call.command;
  const bool known = name == "sharing_limit" || name == "set_sharing_limit" || name == "snapshot" || name == "play" ||
                     name == "stop";
  if (!known) return false;
  if (name == "sharing_limit") {
    if (auto engine = engine_or_reject(state, call)) {
      auto limit = engine->sharing_limit();
      limit ? call.resolve(*limit) : call.resolve(nullptr);
    }
  } else if (name == "set_sharing_limit") {
    set_sharing_limit(app, state, call);
  } else if (name == "snapshot") {
    if (auto engine = engine_or_reject(state, call)) call.resolve(engine->snapshot().serialize());
  } else if (name == "play") {
    app.spawn(engine_task(state, std::move(call), "ticket", true));
  } else {
    app.spawn(engine_task(state, std::move(call), "stream", false));
  }
  return true;
}

asio::awaitable<void> shutdown_engine(ShellState& state) {
  auto engine = state.engine();
  // Quitting and installing run only after setup registered the engine.
  if (!engine) log::fatal("state not managed: engine");
  co_await engine->shutdown();
}

}  // namespace zarn::shell
