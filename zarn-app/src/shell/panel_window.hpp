#pragma once
// The panel window: where it stands, when it shows and how it hides again.

#include <cstdint>
#include <memory>
#include <utility>

#include "desktop/app.hpp"
#include "shell/state.hpp"
#include "shell/panel_state.hpp"

namespace zarn::shell {

// The window labelled "panel", or nullptr.
std::shared_ptr<desktop::Window> panel_window(desktop::App& app);
// Places, shows and focuses the panel; nothing when there is none.
void show_panel(desktop::App& app);
// Moves the window to the bottom-right corner of the primary work area.
void position_panel(desktop::Window& window);

// 12 logical pixels at `scale_factor`, truncated; saturates, NaN gives 0.
std::int32_t panel_margin(double scale_factor);
// The top-left corner for a window of `size` in the work area `monitor`.
std::pair<std::int32_t, std::int32_t> panel_position(const desktop::Monitor& monitor, desktop::PhysicalSize size);

// Focus-loss hides take the time from here; tests pass their own.
void on_window_event_at(desktop::App& app, ShellState& state, desktop::Window& window, desktop::WindowEvent& event,
                        PanelState::Clock::time_point now);

}  // namespace zarn::shell
