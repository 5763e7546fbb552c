/*
 * Places the panel window in the bottom-right corner of the primary monitor, shows and focuses it,
 * and reacts to its window events and page loads. panel_position does the corner arithmetic in
 * wrapping 32-bit math, so extreme sizes give a defined result, and clamps it to the monitor's
 * top-left. A focus loss hides the window and records the time in the panel state, which the tray
 * click handler reads.
 */
#include "shell/panel_window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "shell/hooks.hpp"

namespace zarn::shell {

namespace {

// Signed 32-bit arithmetic that wraps instead of overflowing.
std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
  // Unsigned addition wraps modulo 2^32, and converting back to int32 is defined as two's
  // complement since C++20, so INT32_MAX + 1 gives INT32_MIN.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t wrap_sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace

std::shared_ptr<desktop::Window> panel_window(desktop::App& app) { return app.panel(); }

std::int32_t panel_margin(double scale_factor) {
  // At scale 1.5 the margin is 18 physical pixels and 1.25 gives 15; an infinite product saturates
  // through the checks below.
  const double m = 12.0 * scale_factor;
  if (std::isnan(m)) return 0;
  if (m >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (m <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(m);
}

std::pair<std::int32_t, std::int32_t> panel_position(const desktop::Monitor& monitor, desktop::PhysicalSize size) {
  const std::int32_t m = panel_margin(monitor.scale_factor);
  const auto W = static_cast<std::int32_t>(monitor.width);
  const auto H = static_cast<std::int32_t>(monitor.height);
  const auto w = static_cast<std::int32_t>(size.width);
  const auto h = static_cast<std::int32_t>(size.height);
  // Monitor at x 0, width 1920, window 400 wide, margin 12: x = max(0, 1920 - 412) = 1508. A
  // window wider than the monitor gives an offset left of it, which max pins to the monitor's left
  // edge.
  const std::int32_t x = std::max(monitor.x, wrap_sub(wrap_add(monitor.x, W), wrap_add(w, m)));
  const std::int32_t y = std::max(monitor.y, wrap_sub(wrap_add(monitor.y, H), wrap_add(h, m)));
  return {x, y};
}

void position_panel(desktop::Window& window) {
  auto monitor = window.primary_monitor();
  auto size = window.outer_size();
  // Either query can fail, and the monitor can be absent; any of these leaves the window where it
  // is.
  if (!monitor || !size || !*monitor) return;
  auto [x, y] = panel_position(**monitor, *size);
  (void)window.set_position(x, y);
}

void show_panel(desktop::App& app) {
  auto window = panel_window(app);
  if (!window) return;
  position_panel(*window);
  (void)window->show();
  (void)window->set_focus();
}

void on_window_event_at(desktop::App& app, ShellState& state, desktop::Window& window, desktop::WindowEvent& event,
                        PanelState::Clock::time_point now) {
  switch (event.kind) {
    case desktop::WindowEventKind::resized:
      if (auto panel = panel_window(app)) position_panel(*panel);
      break;
    case desktop::WindowEventKind::close_requested:
      // Closing only hides the panel, so show_panel can bring the same window back.
      if (event.prevent_close) event.prevent_close();
      (void)window.hide();
      break;
    case desktop::WindowEventKind::focus_lost:
      // The time is stored before hiding, so a tray click that caused this focus loss can
      // recognise it.
      state.panel.set_hidden(now);
      (void)window.hide();
      break;
    default:
      break;
  }
}

void on_window_event(desktop::App& app, ShellState& state, desktop::Window& window, desktop::WindowEvent& event) {
  // The clock is read before "hidden lock" is taken.
  const auto now = PanelState::Clock::now();
  on_window_event_at(app, state, window, event, now);
}

void on_page_load(desktop::App& app, desktop::PageLoadStage stage) {
  // Earlier load stages are ignored, so the panel first appears once the page is ready.
  if (stage != desktop::PageLoadStage::finished) return;
  for (const auto& arg : app.args()) {
    if (arg == "--autostart") return;  // a login start keeps the panel hidden
  }
  show_panel(app);
}

}  // namespace zarn::shell
