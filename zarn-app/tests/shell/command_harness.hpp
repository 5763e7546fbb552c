#pragma once
// Calling the page's commands as the bridge does, and waiting for answers.

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "engine/engine.hpp"
#include "shell/hooks.hpp"
#include "shell/state.hpp"
#include "support/fake_app.hpp"
#include "support/sandbox.hpp"

namespace zarn::testing {

struct Answer {
  bool handled = false;
  bool answered = false;
  bool ok = false;
  nlohmann::ordered_json value;
};

// Calls `name` with `args`; waits up to `limit` for a handled call's answer.
inline Answer call(desktop::App& app, shell::ShellState& state, const std::string& name,
                   nlohmann::ordered_json args = nlohmann::ordered_json::object(),
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto promise = std::make_shared<std::promise<std::pair<bool, nlohmann::ordered_json>>>();
  auto future = promise->get_future();
  auto count = std::make_shared<std::atomic<int>>(0);
  desktop::Invocation inv{name, std::move(args), [promise, count](bool ok, nlohmann::ordered_json v) {
                            if (count->fetch_add(1) == 0) promise->set_value({ok, std::move(v)});
                          }};
  Answer a;
  a.handled = shell::handle_command(app, state, std::move(inv));
  if (!a.handled) return a;
  if (future.wait_for(limit) != std::future_status::ready) return a;
  auto [ok, v] = future.get();
  a.answered = true;
  a.ok = ok;
  a.value = std::move(v);
  return a;
}

// Runs an awaitable on the app's runtime and waits for it.
template <typename T>
T run(desktop::App& app, asio::awaitable<T> task) {
  return asio::co_spawn(app.executor(), std::move(task), asio::use_future).get();
}

// Waits until the snapshot shows the engine ready; false after `limit`.
inline bool wait_ready(FakeApp& app, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return app.recorder.wait_for(
      [](const std::vector<EmittedEvent>& events) {
        for (auto& e : events)
          if (e.event == "state" && e.payload["daemon"]["state"] == "Ready") return true;
        return false;
      },
      limit);
}

// Shuts the registered engine down once it is connected, so that the test
// engine it launched ends with the test; then stops the runtime, so that the
// engine goes while its runtime's io_context still exists.
inline void stop_engine(FakeApp& app, shell::ShellState& state) {
  if (auto engine = state.engine()) {
    wait_ready(app);
    run(app, engine->shutdown());
  }
  app.stop_runtime();
}

}  // namespace zarn::testing
