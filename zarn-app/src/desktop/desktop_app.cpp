#include "desktop/desktop_app.hpp"

#include <asio/steady_timer.hpp>

#include <chrono>
#include <memory>

#include "desktop/facilities/single_instance.hpp"
#include "desktop/heap.hpp"
#include "platform/restart.hpp"
#include "runtime/timeout.hpp"
#include "zarn/log.hpp"

namespace zarn::desktop {

namespace {

// Start-up, the engine's polls and the page's events free memory all the
// time; what stays free goes back to the system now and then, off the UI
// thread.
constexpr std::chrono::seconds heap_release_period{10};

asio::awaitable<void> release_heap_now_and_then() {
  for (;;) {
    co_await runtime::sleep_for(heap_release_period);
    release_free_heap();
  }
}

}  // namespace

DesktopApp::DesktopApp(std::unique_ptr<Toolkit> toolkit, config::AppContext context, Hooks hooks, int argc,
                       char** argv, ViewFactory make_view)
    : toolkit_(std::move(toolkit)),
      make_view_(std::move(make_view)),
      context_(std::move(context)),
      hooks_(std::move(hooks)),
      bridge_(context_, hooks_, *this),
      args_(process_arguments()),
      work_(asio::make_work_guard(io_)) {
  WebView::prepare_process();
  if (args_.empty()) args_.assign(argv, argv + argc);
}

DesktopApp::~DesktopApp() { tear_down(); }

const nlohmann::ordered_json& DesktopApp::section(const std::string& key) const {
  static const nlohmann::ordered_json none;
  auto it = context_.config.plugins.find(key);
  return it == context_.config.plugins.end() ? none : *it;
}

bool DesktopApp::post(std::function<void(App&)> work) {
  return post_ui([this, work = std::move(work)] { work(*this); });
}

Result<void> DesktopApp::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  return queue_event(event, payload, false);
}

Result<void> DesktopApp::emit_latest(std::string_view event, const nlohmann::ordered_json& payload) {
  return queue_event(event, payload, true);
}

Result<void> DesktopApp::queue_event(std::string_view event, const nlohmann::ordered_json& payload,
                                     bool latest_only) {
  std::lock_guard lock(queue_mutex_);
  if (ui_.closed()) return fail("the event loop is not running");
  queued_.push(std::string(event), payload, latest_only);
  // While no window is shown latest-only events wait here rather than wake
  // the UI thread at every change; one posted delivery takes everything
  // queued before it runs.
  if (delivery_posted_ || (latest_only && !any_shown_)) return {};
  if (!post_ui([this] { deliver_queued(); })) return fail("the event loop is not running");
  delivery_posted_ = true;
  return {};
}

void DesktopApp::deliver_queued() {
  std::vector<EventQueue::Entry> entries;
  {
    std::lock_guard lock(queue_mutex_);
    delivery_posted_ = false;
    entries = queued_.take();
  }
  for (const auto& e : entries) deliver(e.event, e.payload, e.latest_only);
}

void DesktopApp::note_shown() {
  bool any = false;
  for (const auto& w : windows_) any = any || w->shown();
  std::lock_guard lock(queue_mutex_);
  any_shown_ = any;
}

void DesktopApp::window_hidden() { note_shown(); }

std::shared_ptr<Window> DesktopApp::panel() {
  for (auto& w : windows_)
    if (w->label() == "panel" && w->alive()) return w;
  return nullptr;
}

void DesktopApp::exit(int code) {
  exit_code_ = code;
  // What was posted before still runs; nothing posted after is taken.
  ui_.close([this] { toolkit_->quit(); });
}

void DesktopApp::restart() {
  restart_ = true;
  exit(0);
}

Result<void> DesktopApp::create_tray(TrayIconSpec spec) {
  auto tray = toolkit_->create_tray(std::move(spec));
  if (!tray) return tl::unexpected(tray.error());
  trays_.push_back(std::move(*tray));
  return {};
}

void DesktopApp::start_runtime() {
  // One worker: what runs on the runtime is short steps between waits, and
  // with a second worker every completion of the engine's per-second poll was
  // handed from one thread to the other, about a third of the poll's CPU.
  workers_.emplace_back([this] { io_.run(); });
  spawn(release_heap_now_and_then());
}

int DesktopApp::run() {
  const int loop_code = toolkit_->run([this] { started(); });
  ui_.close();
  trays_.clear();
  windows_.clear();
  tear_down();
  if (restart_) {
    // The program alone: the ticket link it was first opened with would play
    // again, and as a login start the panel would stay hidden.
    if (auto r = platform::restart_program({args_.front()}); !r) log::warning("restart failed: " + r.error().full_text());
  }
  if (loop_code != 0 && exit_code_ == 0) return loop_code;
  return exit_code_;
}

void DesktopApp::tear_down() {
  // The kept facilities first: their threads (the single-instance server)
  // post here and must be gone before anything they reach. This also frees
  // the endpoint a restarted process takes over.
  kept_.clear();
  stop_runtime();
}

void DesktopApp::started() {
  // Each window with its view; pages load once every view is ready.
  for (const auto& config : context_.config.windows) {
    if (!config.create) continue;
    ++views_pending_;
    auto window = AppWindow::create(*this, config);
    if (!window) {
      --views_pending_;
      if (!view_failure_) view_failure_ = window.error();
      continue;
    }
    windows_.push_back(std::move(*window));
  }
  // A window that could not be made waits for the views of the others.
  if (views_pending_ == 0) view_ready({});
}

void DesktopApp::view_ready(Result<void> ready_or_not) {
  if (!ready_or_not && !view_failure_) view_failure_ = ready_or_not.error();
  if (views_pending_ > 0) --views_pending_;
  if (views_pending_ > 0) return;
  if (!view_failure_) {
    ready();
    return;
  }
  // Without its window the application cannot run: the user is told why and
  // nothing more starts (the engine is launched by setup).
  const std::string text = view_failure_->full_text();
  log::error(text);
  toolkit_->alert(product_name(), text);
  exit_code_ = 1;
  ui_.close();
  toolkit_->quit();
}

void DesktopApp::ready() {
  for (auto& w : windows_) w->load();
  // A window made visible takes latest-only events as they come; hidden ones
  // hold what was emitted before they existed.
  note_shown();
  deliver_queued();
  if (hooks_.setup) {
    if (auto r = hooks_.setup(*this); !r) log::fatal(r.error().full_text());
  }
  // Then what was handed in while the application started, and from now on
  // everything as it comes.
  ui_.open([this](UiGate::Work work) { toolkit_->post(std::move(work)); });
}

void DesktopApp::window_event(Window& window, WindowEvent& event) {
  if (hooks_.window_event) hooks_.window_event(*this, window, event);
}

void DesktopApp::page_load(AppWindow& window, PageLoadStage stage) {
  // A new document starts with no listeners and nothing held for it: what
  // was held was for the one before.
  if (stage == PageLoadStage::started) {
    window.listeners().clear();
    window.held().clear();
  }
  if (hooks_.page_load) hooks_.page_load(*this, stage);
}

void DesktopApp::message(AppWindow& window, bool own_origin, const nlohmann::json& msg, Reply reply) {
  if (auto token = own_origin ? settled_token(msg) : std::nullopt) {
    window.page_answered(*token);
    reply(true, nullptr);
    return;
  }
  // What was emitted before a subscription goes to the listeners of before
  // it: a listener added now never gets an older event.
  if (msg.is_object() && msg.value("cmd", nlohmann::json()) == "plugin:event|listen") deliver_queued();
  bridge_.handle(window, own_origin, msg, std::move(reply));
}

void DesktopApp::deliver(const std::string& event, const nlohmann::ordered_json& payload, bool latest_only) {
  for (auto& w : windows_) {
    if (!w->alive()) continue;
    // Live, an event reaches only the listeners of the moment; with none it
    // is not held for later ones either.
    if (w->listeners().ids(event).empty()) continue;
    if (w->held().pass(event, payload, latest_only, w->shown())) deliver_to(*w, event, payload);
  }
}

bool DesktopApp::release_held(AppWindow& window) {
  {
    // From now on each latest-only event is posted as it comes.
    std::lock_guard lock(queue_mutex_);
    any_shown_ = true;
  }
  deliver_queued();
  bool delivered = false;
  for (const auto& [event, payload] : window.held().release())
    delivered = deliver_to(window, event, payload) || delivered;
  return delivered;
}

std::uint64_t DesktopApp::await_page(AppWindow& window) {
  const std::uint64_t token = ++page_waits_;
  // Run after what was delivered, so it answers once the handlers have run
  // and what they sent (a size) is ahead of the answer.
  window.view().evaluate(settled_script(token));
  auto timer = std::make_shared<asio::steady_timer>(io_, page_answer_limit);
  timer->async_wait([this, timer, token](const asio::error_code& ec) {
    if (ec) return;
    post_ui([this, token] {
      for (const auto& w : windows_) w->page_answered(token);
    });
  });
  return token;
}

bool DesktopApp::deliver_to(AppWindow& window, const std::string& event, const nlohmann::ordered_json& payload) {
  auto ids = window.listeners().ids(event);
  if (ids.empty()) return false;
  window.view().evaluate(event_script(ids, event, payload));
  return true;
}

void DesktopApp::stop_runtime() {
  work_.reset();
  io_.stop();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
}

}  // namespace zarn::desktop
