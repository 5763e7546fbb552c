/*
 * Stands in for desktop::App with public fakes: tests set their fail flags and values, then read
 * back counters and recorded calls. The constructor starts a thread that runs io_ under a work
 * guard, and executor() hands out that executor. Emits go to RecordingEmitter, which appends them
 * under a mutex and notifies a condition variable so wait_for can block until a predicate holds.
 * exit() wakes wait_exit() in the same way.
 */
#pragma once
// A recording stand-in for the desktop layer, for tests of the shell and the
// engine supervisor. It runs a real Asio runtime on its own worker thread and
// records what the shell asks of the desktop: events, window operations,
// exits, restarts, tray, clipboard, login start, links.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "desktop/app.hpp"
#include "desktop/facilities/deep_link.hpp"

namespace zarn::testing {

struct EmittedEvent {
  std::string event;
  nlohmann::ordered_json payload;
  bool latest_only = false;  // sent with emit_latest
  std::chrono::steady_clock::time_point at{};  // when it was sent
};

// Records events; waits for them with a generous bound.
class RecordingEmitter : public desktop::Emitter {
 public:
  // Both emit forms go through record and differ only in latest_only. Nothing is merged, so every
  // emit_latest call stays in the list too.
  Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    return record(event, payload, false);
  }
  Result<void> emit_latest(std::string_view event, const nlohmann::ordered_json& payload) override {
    return record(event, payload, true);
  }

  // Returns a copy, so the caller can inspect it without holding the lock while new events arrive.
  std::vector<EmittedEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Returns payloads in emission order, keeping only events whose name matches exactly.
  std::vector<nlohmann::ordered_json> payloads(std::string_view event) {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::ordered_json> out;
    for (auto& e : events_)
      if (e.event == event) out.push_back(e.payload);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Waits until `pred(events)` holds; false after `limit`.
  bool wait_for(const std::function<bool(const std::vector<EmittedEvent>&)>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // The predicate is tested under the lock, first at once and then after each notify_all from
    // record. The result is the predicate's final value, which is false when the limit passed
    // first.
    return changed_.wait_for(lock, limit, [&] { return pred(events_); });
  }

 private:
  Result<void> record(std::string_view event, const nlohmann::ordered_json& payload, bool latest_only) {
    std::lock_guard lock(mutex_);
    // The time is read while the lock is held, so the at values never decrease along events_.
    events_.push_back({std::string(event), payload, latest_only, std::chrono::steady_clock::now()});
    changed_.notify_all();
    return {};
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<EmittedEvent> events_;
};

// Every window operation is recorded by name before fail_ops is checked. When it is set, the
// operation fails without changing any state. Queries such as is_visible are not recorded.
class FakeWindow : public desktop::Window {
 public:
  std::string label() const override { return "panel"; }
  Result<void> show() override { return op("show", [&] { visible = true; }); }
  Result<void> hide() override { return op("hide", [&] { visible = false; }); }
  Result<void> set_focus() override { return op("focus", [] {}); }
  Result<bool> is_visible() override {
    if (fail_visibility) return fail("visibility query failed");
    return visible.load();
  }
  Result<desktop::PhysicalSize> outer_size() override {
    if (fail_size) return fail("size query failed");
    return size;
  }
  Result<std::optional<desktop::Monitor>> primary_monitor() override {
    if (fail_monitor) return fail("monitor query failed");
    return monitor;
  }
  Result<void> set_position(std::int32_t x, std::int32_t y) override {
    return op("move", [&] { position = {x, y}; });
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // visible is atomic and read through load(); the other fields are plain.
  std::atomic<bool> visible{false};
  bool fail_ops = false, fail_visibility = false, fail_size = false, fail_monitor = false;
  desktop::PhysicalSize size{320, 180};
  std::optional<desktop::Monitor> monitor = desktop::Monitor{0, 0, 1920, 1040, 1.0};
  std::optional<std::pair<std::int32_t, std::int32_t>> position;

 private:
  template <typename F>
  Result<void> op(const char* name, F&& f) {
    std::lock_guard lock(mutex_);
    calls_.push_back(name);
    // The failing call is already recorded and f never runs, so the fake state stays as it was.
    if (fail_ops) return fail(std::string(name) + " failed");
    f();
    return {};
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A tray check entry's mark: the last value set, nothing before.
class FakeCheckEntry : public desktop::CheckEntry {
 public:
  Result<void> set_checked(bool c) override {
    checked = c;
    return {};
  }
  std::optional<bool> checked;
};

// Chooses the menu entry named `id` of a recorded tray, as the tray does:
// with `mark` for a check entry, nothing for a plain one.
inline void choose(const desktop::TrayIconSpec& tray, const std::string& id,
                   std::shared_ptr<desktop::CheckEntry> mark = nullptr) {
  // Only the first entry with a matching id is used. An unknown id, or an entry without on_choose,
  // does nothing.
  for (const auto& entry : tray.menu) {
    if (entry.id != id) continue;
    if (entry.on_choose) entry.on_choose(std::move(mark));
    return;
  }
}

class FakeClipboard : public desktop::Clipboard {
 public:
  Result<void> write_text(const std::string& text) override {
    // A failing write returns before taking the lock, so nothing is added to texts.
    if (failure) return fail(*failure);
    std::lock_guard lock(mutex_);
    texts.push_back(text);
    return {};
  }
  std::optional<std::string> failure;
  std::vector<std::string> texts;
  std::mutex mutex_;
};

class FakeAutostart : public desktop::Autostart {
 public:
  Result<bool> is_enabled() override {
    // The counters go up before the failure checks, so failed queries and failed changes are
    // counted too.
    ++queries;
    if (fail_query) return fail("query failed");
    return enabled;
  }
  Result<void> enable() override {
    ++enables;
    if (fail_change) return fail("enable failed");
    enabled = true;
    return {};
  }
  Result<void> disable() override {
    ++disables;
    if (fail_change) return fail("disable failed");
    enabled = false;
    return {};
  }
  bool enabled = false, fail_query = false, fail_change = false;
  int queries = 0, enables = 0, disables = 0;
};

// Announces what the real link service would announce, to the last handler
// subscribed.
class FakeDeepLink : public desktop::DeepLink {
 public:
  Result<std::optional<std::vector<std::string>>> launch_urls() override {
    if (fail_query) return fail("launch urls failed");
    return urls;
  }
  void on_open_url(std::function<void(const std::vector<std::string>&)> h) override { handler = std::move(h); }
  std::vector<std::string> handle_cli_arguments(const std::vector<std::string>& args) override {
    handed.push_back(args);
    // The computed links are returned, and when they are not empty they are also passed to the
    // last handler set by on_open_url.
    auto announced = desktop::second_launch_links(args, "zarn");
    if (!announced.empty() && handler) handler(announced);
    return announced;
  }
  std::optional<std::vector<std::string>> urls;
  bool fail_query = false;
  std::function<void(const std::vector<std::string>&)> handler;
  std::vector<std::vector<std::string>> handed;
};

class FakeTrayPosition : public desktop::TrayPosition {
 public:
  // Counts every event it receives, whatever its kind.
  void on_tray_event(const desktop::TrayEvent&) override { ++events; }
  int events = 0;
};

class FakeUpdaterFacility : public desktop::UpdaterFacility {
 public:
  Result<std::shared_ptr<desktop::Updater>> updater() override {
    // A null impl makes updater() fail instead of returning an empty pointer.
    if (!impl) return fail("no updater configured");
    return impl;
  }
  std::shared_ptr<desktop::Updater> impl;
};

class FakeApp : public desktop::App {
 public:
  // Members start in declaration order: io_, then work_, then thread_. The work guard therefore
  // exists before io_.run() starts, and run() keeps waiting for work instead of returning on an
  // empty queue.
  FakeApp() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~FakeApp() override { stop_runtime(); }

  // Ends the runtime's thread; io_ itself lives on with the object. A test
  // that started an engine on the runtime calls this before the engine goes,
  // since the engine's channels belong to io_.
  void stop_runtime() {
    // The guard is released and the context stopped before the join so that run() returns. A
    // second call repeats those two steps and skips the join, since the thread is no longer
    // joinable.
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    // With fail_emit set, nothing reaches the recorder.
    if (fail_emit) return fail("emit failed");
    return recorder.emit(event, payload);
  }
  Result<void> emit_latest(std::string_view event, const nlohmann::ordered_json& payload) override {
    if (fail_emit) return fail("emit failed");
    return recorder.emit_latest(event, payload);
  }
  std::string product_name() const override { return "Zarn"; }
  std::string version() const override { return "0.1.5"; }
  std::shared_ptr<desktop::Window> panel() override { return window; }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    // A later exit overwrites the code. Nothing else stops; the runtime keeps running until
    // stop_runtime().
    exit_code = code;
    exited_.notify_all();
  }
  // Only counts the call; restarts is atomic.
  void restart() override { ++restarts; }
  asio::any_io_executor executor() override { return io_.get_executor(); }
  std::vector<std::string> args() const override { return process_args; }
  desktop::Clipboard& clipboard() override { return clipboard_; }
  desktop::Autostart& autostart() override { return autostart_; }
  desktop::DeepLink& deep_link() override { return deep_link_; }
  desktop::UpdaterFacility& updater() override { return updater_; }
  desktop::TrayPosition& tray_position() override { return tray_position_; }
  // The stored spec is what choose() uses later to pick menu entries.
  Result<void> create_tray(desktop::TrayIconSpec spec) override {
    if (fail_tray) return fail("tray failed");
    tray = std::move(spec);
    return {};
  }

  // Waits for exit(); the code, or nothing after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // After the limit this returns whatever exit_code holds, which is nothing if exit() was never
    // called.
    exited_.wait_for(lock, limit, [&] { return exit_code.has_value(); });
    return exit_code;
  }

  RecordingEmitter recorder;
  // A test may set window to nullptr, and panel() then returns no window.
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::vector<std::string> process_args{"zarn-app"};
  bool fail_emit = false, fail_tray = false;
  std::optional<int> exit_code;
  std::atomic<int> restarts{0};
  std::optional<desktop::TrayIconSpec> tray;
  FakeClipboard clipboard_;
  FakeAutostart autostart_;
  FakeDeepLink deep_link_;
  FakeUpdaterFacility updater_;
  FakeTrayPosition tray_position_;

 private:
  std::mutex mutex_;
  std::condition_variable exited_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace zarn::testing
