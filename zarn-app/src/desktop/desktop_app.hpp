#pragma once
// The desktop application on the platform's toolkit: the event loop on the UI
// thread, the Asio runtime on a worker thread, the windows of the
// configuration with their web views, the bridge and the tray icons. It is
// the `App` the shell sees, the `PluginHost` the facilities initialise
// against, and the `Application` main runs. The same code on every platform:
// whatever is the platform's own goes through the `Toolkit`.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app_window.hpp"
#include "desktop/application.hpp"
#include "desktop/bridge.hpp"
#include "desktop/toolkit.hpp"
#include "desktop/ui_gate.hpp"
#include "desktop/unregistered_facilities.hpp"

namespace zarn::desktop {

// How long a window being shown waits for its page to answer what it was
// given (a busy or broken page must not keep it hidden).
inline constexpr std::chrono::milliseconds page_answer_limit{200};

class DesktopApp final : public App, public PluginHost, public Application, public WindowHost {
 public:
  using ViewFactory = std::function<std::unique_ptr<WebView>(WebViewOptions)>;
  // `make_view` makes each window's web view (tests give their own).
  DesktopApp(std::unique_ptr<Toolkit> toolkit, config::AppContext context, Hooks hooks, int argc, char** argv,
             ViewFactory make_view = WebView::create);
  ~DesktopApp() override;

  // ---- PluginHost
  const config::AppContext& context() const override { return context_; }
  const nlohmann::ordered_json& section(const std::string& key) const override;
  std::vector<std::string> args() const override { return args_; }
  void set_clipboard(std::unique_ptr<Clipboard> f) override { clipboard_ = std::move(f); }
  void set_autostart(std::unique_ptr<Autostart> f) override { autostart_ = std::move(f); }
  void set_deep_link(std::unique_ptr<DeepLink> f) override { deep_link_ = std::move(f); }
  void set_updater(std::unique_ptr<UpdaterFacility> f) override { updater_ = std::move(f); }
  void set_tray_position(std::unique_ptr<TrayPosition> f) override { tray_position_ = std::move(f); }
  void keep(std::shared_ptr<void> object) override { kept_.push_back(std::move(object)); }
  bool post(std::function<void(App&)> work) override;
  void hand_over() override { handed_over_ = true; }
  bool handed_over() const { return handed_over_; }

  // ---- App
  Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  Result<void> emit_latest(std::string_view event, const nlohmann::ordered_json& payload) override;
  std::string product_name() const override { return context_.package.name; }
  std::string version() const override { return context_.package.version.text(); }
  std::shared_ptr<Window> panel() override;
  void exit(int code) override;
  void restart() override;
  asio::any_io_executor executor() override { return io_.get_executor(); }
  Clipboard& clipboard() override { return clipboard_ ? *clipboard_ : no_clipboard_; }
  Autostart& autostart() override { return autostart_ ? *autostart_ : no_autostart_; }
  DeepLink& deep_link() override { return deep_link_ ? *deep_link_ : no_deep_link_; }
  UpdaterFacility& updater() override { return updater_ ? *updater_ : no_updater_; }
  TrayPosition& tray_position() override { return tray_position_ ? *tray_position_ : no_tray_position_; }
  Result<void> create_tray(TrayIconSpec spec) override;

  // ---- Application
  void start_runtime();
  int run() override;

  // ---- WindowHost (UI thread)
  Toolkit& toolkit() override { return *toolkit_; }
  std::unique_ptr<WebView> make_view(WebViewOptions options) override { return make_view_(std::move(options)); }
  void window_event(Window& window, WindowEvent& event) override;
  void page_load(AppWindow& window, PageLoadStage stage) override;
  void message(AppWindow& window, bool own_origin, const nlohmann::json& msg, Reply reply) override;
  void view_ready(Result<void> ready) override;
  bool release_held(AppWindow& window) override;
  // A page that never answers is heard back after page_answer_limit.
  std::uint64_t await_page(AppWindow& window) override;
  void window_hidden() override;

 private:
  void started();
  void ready();
  void deliver(const std::string& event, const nlohmann::ordered_json& payload, bool latest_only);
  bool deliver_to(AppWindow& window, const std::string& event, const nlohmann::ordered_json& payload);
  Result<void> queue_event(std::string_view event, const nlohmann::ordered_json& payload, bool latest_only);
  void deliver_queued();
  void note_shown();
  // Posts to the UI thread (held until set-up has run); false once the
  // application has begun to end.
  bool post_ui(std::function<void()> work) { return ui_.post(std::move(work)); }
  void tear_down();
  void stop_runtime();

  std::unique_ptr<Toolkit> toolkit_;
  ViewFactory make_view_;
  config::AppContext context_;
  Hooks hooks_;
  Bridge bridge_;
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

  std::vector<std::shared_ptr<AppWindow>> windows_;
  // Views that have not said yet whether they are ready; the first failure.
  std::size_t views_pending_ = 0;
  std::optional<Error> view_failure_;
  // Events on their way to the UI thread, in the order of emission.
  std::mutex queue_mutex_;
  EventQueue queued_;
  bool delivery_posted_ = false;
  bool any_shown_ = false;
  std::uint64_t page_waits_ = 0;
  std::vector<std::unique_ptr<NativeTray>> trays_;
  UiGate ui_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> restart_{false};

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> workers_;
};

}  // namespace zarn::desktop
