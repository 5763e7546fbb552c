#pragma once
// A window of the configuration: a native window holding one web view, seen
// by the shell as a `Window` and by the bridge as a `BridgeWindow`.

#include <cstdint>
#include <memory>
#include <string>

#include "desktop/bridge.hpp"
#include "desktop/config/app_config.hpp"
#include "desktop/held_events.hpp"
#include "desktop/toolkit.hpp"
#include "desktop/webview.hpp"

namespace zarn::desktop {

class AppWindow;

// What a window needs of the application that holds it: the toolkit and the
// resources to build itself with, and where what happens to it goes. All on
// the UI thread.
class WindowHost {
 public:
  virtual Toolkit& toolkit() = 0;
  virtual const config::AppContext& context() const = 0;
  virtual std::unique_ptr<WebView> make_view(WebViewOptions options) = 0;
  virtual void window_event(Window& window, WindowEvent& event) = 0;
  virtual void page_load(AppWindow& window, PageLoadStage stage) = 0;
  virtual void message(AppWindow& window, bool own_origin, const nlohmann::json& msg, Reply reply) = 0;
  // The view of one window is ready, or never will be.
  virtual void view_ready(Result<void> ready) = 0;
  // Delivers what `window` was held back while it was not shown; called just
  // before it is shown. False when nothing reached its page.
  virtual bool release_held(AppWindow& window) = 0;
  // Asks the page of `window` to answer once it has handled what it was
  // given; the number of that request, which the window hears back through
  // page_answered (also when the page never answers).
  virtual std::uint64_t await_page(AppWindow& window) = 0;
  // Called after a window was hidden.
  virtual void window_hidden() = 0;

 protected:
  ~WindowHost() = default;
};

// The largest width or height a window may take, in physical pixels: X and
// GDI keep window coordinates in signed 16 bits, and a taller window is
// drawn wrapped around or placed far off its position.
inline constexpr std::int32_t max_window_extent = 32767;

// `logical` pixels, or fewer, so that at `scale` the window stays within
// max_window_extent physical pixels.
double capped_window_extent(double logical, double scale);

class AppWindow final : public Window, public BridgeWindow {
 public:
  // The window with its web view, created hidden unless the configuration
  // says visible; the view reports to `host.view_ready` once.
  static Result<std::shared_ptr<AppWindow>> create(WindowHost& host, const config::WindowConfig& config);
  ~AppWindow() override;

  std::string label() const override { return label_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<bool> is_visible() override;
  Result<PhysicalSize> outer_size() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<void> set_position(std::int32_t x, std::int32_t y) override;

  // BridgeWindow
  Window& window() override { return *this; }
  Listeners& listeners() override { return listeners_; }
  double scale_factor() override;
  Result<PhysicalSize> inner_size() override;
  Result<bool> is_focused() override;
  Result<void> set_size(double width, double height) override;
  Result<void> close() override;

  bool alive() const { return alive_; }
  // Shown, or about to be once the page has answered what it was given.
  bool shown() const { return alive_ && (showing_ != 0 || native_->shown()); }
  // The page has handled what it was given for the show numbered `token`:
  // the window is placed for the size the page asked for and mapped. A
  // token of no show waiting is ignored.
  void page_answered(std::uint64_t token);
  // Loads the configured page (once the view is ready).
  void load();
  // Events held back while the window is not shown (UI thread only).
  HeldEvents& held() { return held_; }
  WebView& view() { return *view_; }

 private:
  AppWindow(WindowHost& host, const config::WindowConfig& config);

  WindowHost& host_;
  std::string label_;
  std::string url_;
  bool alive_ = true;
  // The view goes before its window.
  std::unique_ptr<NativeWindow> native_;
  std::unique_ptr<WebView> view_;
  Listeners listeners_;
  HeldEvents held_;
  // The show waiting for the page's answer (0: none), whether it was asked
  // to take the focus too, and the size the window had when it was asked.
  std::uint64_t showing_ = 0;
  bool focus_when_shown_ = false;
  PhysicalSize size_asked_at_{};
};

}  // namespace zarn::desktop
