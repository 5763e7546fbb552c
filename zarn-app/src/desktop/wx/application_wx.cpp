// The desktop application on wxWidgets 3.2 (GTK 3) with WebKitGTK 4.1 web
// views: the event loop on the UI thread, the Asio runtime on a few worker
// threads, the windows of the configuration, the bridge, the tray icon and
// the clipboard.
#include <wx/wx.h>
#include <wx/clipbrd.h>
#include <wx/display.h>
#include <wx/nativewin.h>
#include <wx/taskbar.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "desktop/application.hpp"
#include "desktop/bridge.hpp"
#include "desktop/facilities/single_instance.hpp"
#include "desktop/log.hpp"
#include "desktop/webview.hpp"
#include "shell/panel_state.hpp"
#include "shell/updates.hpp"
#include "zarn/control/folders.hpp"

namespace zarn::desktop {

namespace {

constexpr int fatal_exit_code = 101;

std::int32_t to_physical(double logical, double scale) { return static_cast<std::int32_t>(std::lround(logical * scale)); }
int to_logical(std::int32_t physical, double scale) { return static_cast<int>(std::lround(physical / scale)); }

// ---- facilities that nobody registered ------------------------------------

struct NoClipboard final : Clipboard {
  Result<void> write_text(const std::string&) override { return fail("the clipboard facility is not registered"); }
};
struct NoAutostart final : Autostart {
  Result<bool> is_enabled() override { return fail("the login-start facility is not registered"); }
  Result<void> enable() override { return fail("the login-start facility is not registered"); }
  Result<void> disable() override { return fail("the login-start facility is not registered"); }
};
struct NoDeepLink final : DeepLink {
  Result<std::optional<std::vector<std::string>>> launch_urls() override {
    return fail("the link facility is not registered");
  }
  void on_open_url(std::function<void(const std::string&)>) override {}
  void handle_cli_arguments(const std::vector<std::string>&) override {}
};
struct NoUpdater final : UpdaterFacility {
  Result<std::shared_ptr<Updater>> updater() override { return fail("the updater facility is not registered"); }
};
struct NoTrayPosition final : TrayPosition {
  void on_tray_event(const TrayEvent&) override {}
};

class DesktopApp;

// ---- windows ---------------------------------------------------------------

long frame_style(const config::WindowConfig& c) {
  long style = c.decorations ? wxDEFAULT_FRAME_STYLE : wxBORDER_NONE;
  if (!c.resizable) style &= ~(wxRESIZE_BORDER | wxMAXIMIZE_BOX);
  if (!c.maximizable) style &= ~wxMAXIMIZE_BOX;
  if (!c.minimizable) style &= ~wxMINIMIZE_BOX;
  if (!c.closable) style &= ~wxCLOSE_BOX;
  if (c.always_on_top) style |= wxSTAY_ON_TOP;
  if (c.skip_taskbar) style |= wxFRAME_NO_TASKBAR;
  return style;
}

class WxWindow final : public Window, public BridgeWindow {
 public:
  WxWindow(DesktopApp& app, const config::WindowConfig& config);
  ~WxWindow() override;

  std::string label() const override { return label_; }
  Result<void> show() override {
    if (!frame_) return gone();
    frame_->Show(true);
    return {};
  }
  Result<void> hide() override {
    if (!frame_) return gone();
    frame_->Show(false);
    return {};
  }
  Result<void> set_focus() override {
    if (!frame_) return gone();
    frame_->Raise();
    gtk_window_present(GTK_WINDOW(frame_->GetHandle()));
    view_->focus();
    return {};
  }
  Result<bool> is_visible() override {
    if (!frame_) return gone();
    return frame_->IsShown();
  }
  Result<PhysicalSize> outer_size() override {
    if (!frame_) return gone();
    return physical(frame_->GetSize());
  }
  Result<std::optional<Monitor>> primary_monitor() override {
    for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) {
      wxDisplay display(i);
      if (!display.IsPrimary()) continue;
      const wxRect area = display.GetClientArea();
      const double s = display.GetScaleFactor();
      return Monitor{to_physical(area.x, s), to_physical(area.y, s), static_cast<std::uint32_t>(to_physical(area.width, s)),
                     static_cast<std::uint32_t>(to_physical(area.height, s)), s};
    }
    return std::optional<Monitor>{};
  }
  Result<void> set_position(std::int32_t x, std::int32_t y) override {
    if (!frame_) return gone();
    const double s = scale_factor();
    frame_->Move(to_logical(x, s), to_logical(y, s));
    return {};
  }

  // BridgeWindow
  Window& window() override { return *this; }
  Listeners& listeners() override { return listeners_; }
  double scale_factor() override { return frame_ ? frame_->GetContentScaleFactor() : 1.0; }
  Result<PhysicalSize> inner_size() override {
    if (!frame_) return gone();
    return physical(frame_->GetClientSize());
  }
  Result<bool> is_focused() override {
    if (!frame_) return gone();
    return frame_->IsActive();
  }
  Result<void> set_size(double width, double height) override {
    if (!frame_) return gone();
    frame_->SetSize(wxSize(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height))));
    return {};
  }
  Result<void> close() override {
    if (!frame_) return gone();
    frame_->Close(false);
    return {};
  }

  bool alive() const { return frame_ != nullptr; }
  WebView& view() { return *view_; }

 private:
  static tl::unexpected<Error> gone() { return fail("the window no longer exists"); }
  PhysicalSize physical(const wxSize& size) {
    const double s = scale_factor();
    return {static_cast<std::uint32_t>(std::max(0, to_physical(size.x, s))),
            static_cast<std::uint32_t>(std::max(0, to_physical(size.y, s)))};
  }
  void window_event(WindowEvent& event);

  DesktopApp& app_;
  std::string label_;
  wxFrame* frame_ = nullptr;
  std::unique_ptr<WebView> view_;
  Listeners listeners_;
};

// ---- tray ---------------------------------------------------------------------

class CheckState final : public CheckEntry {
 public:
  Result<void> set_checked(bool checked) override {
    checked_ = checked;
    return {};
  }
  bool checked() const { return checked_; }

 private:
  std::atomic<bool> checked_{false};
};

class TrayIcon final : public wxTaskBarIcon {
 public:
  TrayIcon(TrayIconSpec spec, TrayPosition& position) : spec_(std::move(spec)), position_(position) {
    int generated = 0;
    for (auto& entry : spec_.menu) {
      if (entry.kind == TrayMenuEntry::Kind::separator) continue;
      if (entry.id.empty()) entry.id = "zarn-menu-" + std::to_string(++generated);
      if (entry.kind == TrayMenuEntry::Kind::check) {
        auto state = std::make_shared<CheckState>();
        state->set_checked(entry.checked);
        checks_[entry.id] = state;
        if (entry.id == "login") login_ = state;
      }
    }
    Bind(wxEVT_MENU, &TrayIcon::on_menu, this);
    // wxGTK reports one left click as a press and, when the press is left
    // unhandled, the activation (as a double click); no release ever comes.
    // The activation stands for the release.
    Bind(wxEVT_TASKBAR_LEFT_DOWN, [this](wxTaskBarIconEvent& e) {
      e.Skip();  // left unhandled, wxGTK goes on to report the activation
      send(TrayEventKind::click, MouseButton::left, ButtonState::down);
    });
    Bind(wxEVT_TASKBAR_LEFT_DCLICK, [this](wxTaskBarIconEvent&) { send(TrayEventKind::click, MouseButton::left, ButtonState::up); });
    Bind(wxEVT_TASKBAR_LEFT_UP, [this](wxTaskBarIconEvent&) { send(TrayEventKind::click, MouseButton::left, ButtonState::up); });
    Bind(wxEVT_TASKBAR_RIGHT_DOWN, [this](wxTaskBarIconEvent& e) {
      e.Skip();
      send(TrayEventKind::click, MouseButton::right, ButtonState::down);
    });
    Bind(wxEVT_TASKBAR_RIGHT_UP, [this](wxTaskBarIconEvent& e) {
      e.Skip();
      send(TrayEventKind::click, MouseButton::right, ButtonState::up);
    });
    Bind(wxEVT_TASKBAR_MOVE, [this](wxTaskBarIconEvent&) { send(TrayEventKind::move, MouseButton::left, ButtonState::up); });
  }

  Result<void> install() {
    if (spec_.rgba.size() != std::size_t(spec_.width) * spec_.height * 4) return fail("the tray icon image has the wrong size");
    wxImage image(static_cast<int>(spec_.width), static_cast<int>(spec_.height), false);
    image.InitAlpha();
    for (std::uint32_t y = 0; y < spec_.height; ++y)
      for (std::uint32_t x = 0; x < spec_.width; ++x) {
        const std::uint8_t* p = &spec_.rgba[(std::size_t(y) * spec_.width + x) * 4];
        image.SetRGB(int(x), int(y), p[0], p[1], p[2]);
        image.SetAlpha(int(x), int(y), p[3]);
      }
    if (!SetIcon(wxBitmapBundle(wxBitmap(image)), wxString::FromUTF8(spec_.tooltip)))
      return fail("the tray icon could not be created");
    return {};
  }

 protected:
  wxMenu* CreatePopupMenu() override {
    auto* menu = new wxMenu;
    ids_.clear();
    int next = wxID_HIGHEST + 1;
    for (const auto& entry : spec_.menu) {
      if (entry.kind == TrayMenuEntry::Kind::separator) {
        menu->AppendSeparator();
        continue;
      }
      const int id = next++;
      ids_[id] = entry.id;
      wxMenuItem* item = entry.kind == TrayMenuEntry::Kind::check
                             ? menu->AppendCheckItem(id, wxString::FromUTF8(entry.text))
                             : menu->Append(id, wxString::FromUTF8(entry.text));
      if (entry.kind == TrayMenuEntry::Kind::check) item->Check(checks_.at(entry.id)->checked());
      item->Enable(entry.enabled);
    }
    return menu;
  }

 private:
  void on_menu(wxCommandEvent& event) {
    auto it = ids_.find(event.GetId());
    if (it == ids_.end() || !spec_.on_menu) return;
    spec_.on_menu(login_, it->second);
  }
  void send(TrayEventKind kind, MouseButton button, ButtonState state) {
    TrayEvent event;
    event.kind = kind;
    event.button = button;
    event.state = state;
    const wxPoint at = wxGetMousePosition();
    event.x = at.x;
    event.y = at.y;
    position_.on_tray_event(event);
    if (spec_.on_icon) spec_.on_icon(event);
  }

  TrayIconSpec spec_;
  TrayPosition& position_;
  std::map<std::string, std::shared_ptr<CheckState>> checks_;
  std::shared_ptr<CheckEntry> login_;
  std::map<int, std::string> ids_;
};

// ---- the application ----------------------------------------------------------

class WxApp final : public wxApp {
 public:
  explicit WxApp(DesktopApp& app) : app_(app) {}
  // The command line belongs to the application, not to wx: no parsing.
  bool OnInit() override;
  int OnExit() override;

 private:
  DesktopApp& app_;
};

class DesktopApp final : public App, public PluginHost, public Application {
 public:
  DesktopApp(config::AppContext context, Hooks hooks, std::unique_ptr<shell::PanelState> panel_state,
             std::unique_ptr<shell::Updates> updates, int argc, char** argv)
      : context_(std::move(context)),
        hooks_(std::move(hooks)),
        panel_state_(panel_state ? std::move(panel_state) : std::make_unique<shell::PanelState>()),
        updates_(updates ? std::move(updates) : std::make_unique<shell::Updates>()),
        bridge_(context_, hooks_, *this),
        argv_(argv, argv + argc),
        args_(process_arguments()),
        work_(asio::make_work_guard(io_)) {
    if (args_.empty()) args_.assign(argv, argv + argc);
  }

  ~DesktopApp() override { stop_runtime(); }

  // ---- PluginHost
  const config::AppContext& context() const override { return context_; }
  const nlohmann::ordered_json& section(const std::string& key) const override {
    static const nlohmann::ordered_json none;
    auto it = context_.config.plugins.find(key);
    return it == context_.config.plugins.end() ? none : *it;
  }
  std::vector<std::string> args() const override { return args_; }
  void set_clipboard(std::unique_ptr<Clipboard> f) override { clipboard_ = std::move(f); }
  void set_autostart(std::unique_ptr<Autostart> f) override { autostart_ = std::move(f); }
  void set_deep_link(std::unique_ptr<DeepLink> f) override { deep_link_ = std::move(f); }
  void set_updater(std::unique_ptr<UpdaterFacility> f) override { updater_ = std::move(f); }
  void set_tray_position(std::unique_ptr<TrayPosition> f) override { tray_position_ = std::move(f); }
  void keep(std::shared_ptr<void> object) override { kept_.push_back(std::move(object)); }
  void post(std::function<void(App&)> work) override {
    post_ui([this, work = std::move(work)] { work(*this); });
  }
  void hand_over() override { handed_over_ = true; }
  bool handed_over() const { return handed_over_; }

  // ---- App
  Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    if (!post_ui([this, event = std::string(event), payload] { deliver(event, payload); }))
      return fail("the event loop is not running");
    return {};
  }
  std::string product_name() const override { return context_.package.name; }
  std::string version() const override { return context_.package.version.text(); }
  std::shared_ptr<Window> panel() override {
    for (auto& w : windows_)
      if (w->label() == "panel" && w->alive()) return w;
    return nullptr;
  }
  void exit(int code) override {
    exit_code_ = code;
    post_ui([] {
      if (wxTheApp) wxTheApp->ExitMainLoop();
    });
  }
  void restart() override {
    restart_ = true;
    exit(0);
  }
  asio::any_io_executor executor() override { return io_.get_executor(); }
  Clipboard& clipboard() override { return clipboard_ ? *clipboard_ : no_clipboard_; }
  Autostart& autostart() override { return autostart_ ? *autostart_ : no_autostart_; }
  DeepLink& deep_link() override { return deep_link_ ? *deep_link_ : no_deep_link_; }
  UpdaterFacility& updater() override { return updater_ ? *updater_ : no_updater_; }
  TrayPosition& tray_position() override { return tray_position_ ? *tray_position_ : no_tray_position_; }
  Result<void> create_tray(TrayIconSpec spec) override {
    auto icon = std::make_unique<TrayIcon>(std::move(spec), tray_position());
    if (auto r = icon->install(); !r) {
      icon->Destroy();
      icon.release();
      return r;
    }
    trays_.push_back(std::move(icon));
    return {};
  }
  shell::PanelState& panel_state() override { return *panel_state_; }
  shell::Updates& updates() override { return *updates_; }
  std::shared_ptr<engine::Engine> engine() override {
    std::lock_guard lock(engine_mutex_);
    return engine_;
  }
  void manage_engine(std::shared_ptr<engine::Engine> e) override {
    std::lock_guard lock(engine_mutex_);
    engine_ = std::move(e);
  }

  // ---- Application
  void start_runtime() {
    for (int i = 0; i < 2; ++i) workers_.emplace_back([this] { io_.run(); });
  }

  int run() override {
    wxApp::SetInstance(new WxApp(*this));
    std::vector<char*> argv;
    for (auto& a : argv_) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(argv_.size());
    const int wx_code = wxEntry(argc, argv.data());
    stop_runtime();
    if (restart_) {
      // Release what the new process must take over (the single-instance
      // endpoint) before replacing this one.
      kept_.clear();
      re_exec();
    }
    if (wx_code != 0 && exit_code_ == 0) return wx_code;
    return exit_code_;
  }

  // ---- for WxApp and the windows
  void on_init() {
    {
      std::lock_guard lock(ui_mutex_);
      ui_alive_ = true;
    }
    wxTheApp->SetExitOnFrameDelete(false);
    // The windows and setup come once the loop runs.
    wxTheApp->CallAfter([this] { ready(); });
  }
  void on_exit() {
    {
      std::lock_guard lock(ui_mutex_);
      ui_alive_ = false;
    }
    for (auto& t : trays_) {
      t->RemoveIcon();
      t.release()->Destroy();
    }
    trays_.clear();
  }
  void window_event(Window& window, WindowEvent& event) {
    if (hooks_.window_event) hooks_.window_event(*this, window, event);
  }
  void page_load(WxWindow& window, PageLoadStage stage) {
    if (stage == PageLoadStage::started) window.listeners().clear();
    if (hooks_.page_load) hooks_.page_load(*this, stage);
  }
  void message(WxWindow& window, bool own_origin, const nlohmann::json& msg, Reply reply) {
    bridge_.handle(window, own_origin, msg, std::move(reply));
  }
  void set_exit_code(int code) { exit_code_ = code; }

 private:
  void ready() {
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

  void deliver(const std::string& event, const nlohmann::ordered_json& payload) {
    for (auto& w : windows_) {
      if (!w->alive()) continue;
      auto ids = w->listeners().ids(event);
      if (!ids.empty()) w->view().evaluate(event_script(ids, event, payload));
    }
  }

  // Posts to the UI thread; false when the loop is not running.
  template <typename F>
  bool post_ui(F&& f) {
    std::lock_guard lock(ui_mutex_);
    if (!ui_alive_ || !wxTheApp) return false;
    wxTheApp->CallAfter(std::forward<F>(f));
    return true;
  }

  void stop_runtime() {
    work_.reset();
    io_.stop();
    for (auto& t : workers_)
      if (t.joinable()) t.join();
    workers_.clear();
  }

  void re_exec() {
    auto exe = current_executable();
    // An update replaces the file we run from: start the new one at that path.
    const std::string deleted = " (deleted)";
    if (exe && exe->native().ends_with(deleted))
      *exe = exe->native().substr(0, exe->native().size() - deleted.size());
    std::vector<char*> argv;
    for (auto& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (exe && !args_.empty()) {
      ::execv(exe->c_str(), argv.data());
      log_warning("restart failed: " + Error::os(errno).full_text());
    }
  }

  config::AppContext context_;
  Hooks hooks_;
  std::unique_ptr<shell::PanelState> panel_state_;
  std::unique_ptr<shell::Updates> updates_;
  Bridge bridge_;
  std::vector<std::string> argv_;
  std::vector<std::string> args_;

  std::unique_ptr<Clipboard> clipboard_;
  std::unique_ptr<Autostart> autostart_;
  std::unique_ptr<DeepLink> deep_link_;
  std::unique_ptr<UpdaterFacility> updater_;
  std::unique_ptr<TrayPosition> tray_position_;
  NoClipboard no_clipboard_;
  NoAutostart no_autostart_;
  NoDeepLink no_deep_link_;
  NoUpdater no_updater_;
  NoTrayPosition no_tray_position_;
  std::vector<std::shared_ptr<void>> kept_;
  bool handed_over_ = false;

  std::vector<std::shared_ptr<WxWindow>> windows_;
  std::vector<std::unique_ptr<TrayIcon>> trays_;
  std::mutex engine_mutex_;
  std::shared_ptr<engine::Engine> engine_;
  std::mutex ui_mutex_;
  bool ui_alive_ = false;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> restart_{false};

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> workers_;
};

bool WxApp::OnInit() {
  app_.on_init();
  return true;
}
int WxApp::OnExit() {
  app_.on_exit();
  return wxApp::OnExit();
}

WxWindow::WxWindow(DesktopApp& app, const config::WindowConfig& config) : app_(app), label_(config.label) {
  frame_ = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(config.title), wxDefaultPosition,
                       wxSize(static_cast<int>(config.width), static_cast<int>(config.height)), frame_style(config));
  if (const auto& icon = app.context().window_icon; icon && !icon->rgba.empty()) {
    wxImage image(static_cast<int>(icon->width), static_cast<int>(icon->height), false);
    image.InitAlpha();
    for (std::uint32_t y = 0; y < icon->height; ++y)
      for (std::uint32_t x = 0; x < icon->width; ++x) {
        const std::uint8_t* p = &icon->rgba[(std::size_t(y) * icon->width + x) * 4];
        image.SetRGB(int(x), int(y), p[0], p[1], p[2]);
        image.SetAlpha(int(x), int(y), p[3]);
      }
    wxIcon wx_icon;
    wx_icon.CopyFromBitmap(wxBitmap(image));
    frame_->SetIcon(wx_icon);
  }

  WebViewOptions options;
  options.data_dir = control::data_dir();
  options.document_start_scripts = app.context().bridge_scripts;
  options.serve = [&app](const std::string& path) { return app.context().assets.get(path); };
  options.on_message = [this](bool own, const nlohmann::json& msg, std::function<void(bool, nlohmann::ordered_json)> answer) {
    app_.message(*this, own, msg, std::move(answer));
  };
  options.on_load = [this](PageLoadStage stage) { app_.page_load(*this, stage); };
  view_ = WebView::create(std::move(options));

  auto* widget = static_cast<GtkWidget*>(view_->widget());
  gtk_widget_show(widget);
  auto* native = new wxNativeWindow(frame_, wxID_ANY, widget);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(native, 1, wxEXPAND);
  frame_->SetSizer(sizer);
  frame_->SetSize(wxSize(static_cast<int>(config.width), static_cast<int>(config.height)));

  frame_->Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& e) {
    e.Skip();
    WindowEvent event{e.GetActive() ? WindowEventKind::focus_gained : WindowEventKind::focus_lost, {}};
    window_event(event);
  });
  frame_->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    bool keep = false;
    WindowEvent event{WindowEventKind::close_requested, [&keep] { keep = true; }};
    window_event(event);
    if (keep && e.CanVeto()) {
      e.Veto();
      return;
    }
    frame_->Destroy();
  });
  frame_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    WindowEvent event{WindowEventKind::resized, {}};
    window_event(event);
  });
  frame_->Bind(wxEVT_MOVE, [this](wxMoveEvent& e) {
    e.Skip();
    WindowEvent event{WindowEventKind::moved, {}};
    window_event(event);
  });
  frame_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
    e.Skip();
    if (e.GetEventObject() == frame_) frame_ = nullptr;
  });
  if (config.visible) frame_->Show(true);
}

WxWindow::~WxWindow() = default;

void WxWindow::window_event(WindowEvent& event) { app_.window_event(*this, event); }

// ---- facilities of the desktop layer ------------------------------------------

class WxClipboard final : public Clipboard {
 public:
  Result<void> write_text(const std::string& text) override {
    if (!wxTheClipboard || !wxTheClipboard->Open()) return fail("the clipboard could not be opened");
    const bool ok = wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
    wxTheClipboard->Close();
    if (!ok) return fail("the text could not be put on the clipboard");
    return {};
  }
};

// Receives every tray event and keeps the last position of the icon.
class TrayPositionService final : public TrayPosition {
 public:
  void on_tray_event(const TrayEvent& event) override {
    std::lock_guard lock(mutex_);
    last_ = {event.x, event.y};
  }

 private:
  std::mutex mutex_;
  std::optional<std::pair<std::int32_t, std::int32_t>> last_;
};

}  // namespace

std::unique_ptr<Clipboard> make_clipboard() { return std::make_unique<WxClipboard>(); }
std::unique_ptr<TrayPosition> make_tray_position() { return std::make_unique<TrayPositionService>(); }

Result<Built> Builder::build(config::AppContext context, int argc, char** argv) {
  auto app = std::make_unique<DesktopApp>(std::move(context), std::move(hooks_), std::move(panel_state_),
                                          std::move(updates_), argc, argv);
  for (auto& [name, init] : plugins_) {
    if (auto r = init(*app); !r) return fail(r.error().context("initialising the " + name + " facility"));
    if (app->handed_over()) return Built{};
  }
  app->start_runtime();
  return Built{std::move(app)};
}

}  // namespace zarn::desktop
