#pragma once
// A window of the configuration: a wx frame holding one web view, seen by
// the shell as a `Window` and by the bridge as a `BridgeWindow`.

#include <wx/frame.h>

#include <memory>
#include <string>

#include "desktop/bridge.hpp"
#include "desktop/config/app_config.hpp"
#include "desktop/held_events.hpp"
#include "desktop/webview.hpp"

namespace zarn::desktop::wx {

class DesktopApp;

class WxWindow final : public Window, public BridgeWindow {
 public:
  WxWindow(DesktopApp& app, const config::WindowConfig& config);
  ~WxWindow() override;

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

  bool alive() const { return frame_ != nullptr; }
  bool shown() const;
  // Events held back while the window is not shown (UI thread only).
  HeldEvents& held() { return held_; }
  WebView& view() { return *view_; }

 private:
  PhysicalSize physical(const wxSize& size);
  void window_event(WindowEvent& event);

  DesktopApp& app_;
  std::string label_;
  wxFrame* frame_ = nullptr;
  std::unique_ptr<WebView> view_;
  Listeners listeners_;
  HeldEvents held_;
};

}  // namespace zarn::desktop::wx
