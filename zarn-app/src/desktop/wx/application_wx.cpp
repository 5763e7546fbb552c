/*
 * Runs the desktop application on wxWidgets. `run` installs a `wxApp` that forwards init and exit
 * to `DesktopApp`, enters `wxEntry`, then stops the asio worker pool and may re-exec the process
 * for a restart. Other threads reach the UI thread through `post_ui`. It queues work with
 * CallAfter only while `ui_alive_`, set in `on_init` and cleared in `on_exit` under `ui_mutex_`,
 * says the loop is running. `ready`, queued from `on_init`, creates the configured windows and
 * runs the setup hook. Events reach pages as scripts run in each live window that has listeners.
 */
#include <wx/wx.h>

#include <unistd.h>

#include <cstdio>

#include "desktop/facilities/single_instance.hpp"
#include "desktop/log.hpp"
#include "desktop/wx/desktop_app.hpp"

namespace zarn::desktop::wx {

namespace {

constexpr int fatal_exit_code = 101;

class WxApp final : public wxApp {
 public:
  explicit WxApp(DesktopApp& app) : app_(app) {}
  // The command line belongs to the application, not to wx: no parsing.
  bool OnInit() override {
    app_.on_init();
    return true;
  }
  int OnExit() override {
    app_.on_exit();
    return wxApp::OnExit();
  }

 private:
  DesktopApp& app_;
};

}  // namespace

// `bridge_` is built from `context_` and `hooks_` after they are moved in, which relies on those
// members being declared first. Arguments come from `process_arguments`, with the raw argv copy as
// fallback.
DesktopApp::DesktopApp(config::AppContext context, Hooks hooks, int argc, char** argv)
    : context_(std::move(context)),
      hooks_(std::move(hooks)),
      bridge_(context_, hooks_, *this),
      argv_(argv, argv + argc),
      args_(process_arguments()),
      work_(asio::make_work_guard(io_)) {
  if (args_.empty()) args_.assign(argv, argv + argc);
}

DesktopApp::~DesktopApp() { stop_runtime(); }

const nlohmann::ordered_json& DesktopApp::section(const std::string& key) const {
  // A missing key yields a reference to one static empty value, never a temporary.
  static const nlohmann::ordered_json none;
  auto it = context_.config.plugins.find(key);
  return it == context_.config.plugins.end() ? none : *it;
}

template <typename F>
bool DesktopApp::post_ui(F&& f) {
  // The lock is held across CallAfter, so `on_exit` cannot clear `ui_alive_` between the check and
  // the queueing.
  std::lock_guard lock(ui_mutex_);
  if (!ui_alive_ || !wxTheApp) return false;
  wxTheApp->CallAfter(std::forward<F>(f));
  return true;
}

void DesktopApp::post(std::function<void(App&)> work) {
  post_ui([this, work = std::move(work)] { work(*this); });
}

Result<void> DesktopApp::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  // The event name is copied into a string because the view may not outlive this call.
  if (!post_ui([this, event = std::string(event), payload] { deliver(event, payload); }))
    return fail("the event loop is not running");
  return {};
}

std::shared_ptr<Window> DesktopApp::panel() {
  // The first live window labelled "panel" wins, or null when there is none.
  for (auto& w : windows_)
    if (w->label() == "panel" && w->alive()) return w;
  return nullptr;
}

void DesktopApp::exit(int code) {
  // The code is recorded even when the loop is gone and the quit cannot be posted.
  exit_code_ = code;
  post_ui([] {
    if (wxTheApp) wxTheApp->ExitMainLoop();
  });
}

void DesktopApp::restart() {
  restart_ = true;
  exit(0);
}

Result<void> DesktopApp::create_tray(TrayIconSpec spec) {
  auto icon = std::make_unique<TrayIcon>(std::move(spec));
  if (auto r = icon->install(); !r) {
    // After a failed install, wx frees the icon through Destroy. Releasing the pointer keeps
    // `unique_ptr` from deleting it a second time.
    icon->Destroy();
    icon.release();
    return r;
  }
  trays_.push_back(std::move(icon));
  return {};
}

void DesktopApp::start_runtime() {
  // Two threads run the shared context, and the work guard keeps `run` from returning while it is
  // idle.
  for (int i = 0; i < 2; ++i) workers_.emplace_back([this] { io_.run(); });
}

int DesktopApp::run() {
  wxApp::SetInstance(new WxApp(*this));
  std::vector<char*> argv;
  for (auto& a : argv_) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(argv_.size());
  // argv needs a trailing null, which `argc` does not count.
  const int wx_code = wxEntry(argc, argv.data());
  stop_runtime();
  if (restart_) {
    // Release what the new process must take over (the single-instance
    // endpoint) before replacing this one.
    kept_.clear();
    re_exec();
  }
  // An explicit exit code wins. The code from wx is used only when no code was set.
  if (wx_code != 0 && exit_code_ == 0) return wx_code;
  return exit_code_;
}

void DesktopApp::on_init() {
  {
    std::lock_guard lock(ui_mutex_);
    ui_alive_ = true;
  }
  // Closing the last frame does not end the loop, so only `exit`, `restart` or a failed setup ends
  // it.
  wxTheApp->SetExitOnFrameDelete(false);
  // The windows and setup come once the loop runs.
  wxTheApp->CallAfter([this] { ready(); });
}

void DesktopApp::on_exit() {
  {
    std::lock_guard lock(ui_mutex_);
    ui_alive_ = false;
  }
  for (auto& t : trays_) {
    // Each icon is removed from the tray, then handed to wx to destroy.
    t->RemoveIcon();
    t.release()->Destroy();
  }
  trays_.clear();
}

void DesktopApp::window_event(Window& window, WindowEvent& event) {
  if (hooks_.window_event) hooks_.window_event(*this, window, event);
}

void DesktopApp::page_load(WxWindow& window, PageLoadStage stage) {
  // A new page starts with no registrations, so the old listener list is dropped.
  if (stage == PageLoadStage::started) window.listeners().clear();
  if (hooks_.page_load) hooks_.page_load(*this, stage);
}

void DesktopApp::message(WxWindow& window, bool own_origin, const nlohmann::json& msg, Reply reply) {
  bridge_.handle(window, own_origin, msg, std::move(reply));
}

void DesktopApp::ready() {
  for (const auto& w : context_.config.windows) {
    if (!w.create) continue;
    auto window = std::make_shared<WxWindow>(*this, w);
    windows_.push_back(window);
    window->view().load(app_url(w.url));
  }
  if (hooks_.setup) {
    if (auto r = hooks_.setup(*this); !r) {
      std::fprintf(stderr, "zarn: fatal: %s\n", r.error().full_text().c_str());
      exit_code_ = fatal_exit_code;
      wxTheApp->ExitMainLoop();
    }
  }
}

void DesktopApp::deliver(const std::string& event, const nlohmann::ordered_json& payload) {
  for (auto& w : windows_) {
    if (!w->alive()) continue;
    auto ids = w->listeners().ids(event);
    if (!ids.empty()) w->view().evaluate(event_script(ids, event, payload));
  }
}

void DesktopApp::stop_runtime() {
  // Reset, stop, then join. The workers list is cleared, so the second call, from the destructor,
  // does nothing.
  work_.reset();
  io_.stop();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
}

void DesktopApp::re_exec() {
  auto exe = current_executable();
  // An update replaces the file we run from: start the new one at that path.
  const std::string deleted = " (deleted)";
  // The suffix is stripped so the path names the replacement file at the same place.
  if (exe && exe->native().ends_with(deleted))
    *exe = exe->native().substr(0, exe->native().size() - deleted.size());
  std::vector<char*> argv;
  for (auto& a : args_) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (exe && !args_.empty()) {
    ::execv(exe->c_str(), argv.data());
    // execv returns only on failure. `run` then just returns its exit code.
    log_warning("restart failed: " + Error::os(errno).full_text());
  }
}

}  // namespace zarn::desktop::wx
