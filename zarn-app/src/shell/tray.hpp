#pragma once
// The tray icon, its menu and their two handlers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "desktop/app.hpp"
#include "shell/state.hpp"
#include "shell/panel_state.hpp"

namespace zarn::shell {

// The seven entries in display order; "Open at Login" checked when `login`.
std::vector<desktop::TrayMenuEntry> tray_menu(const std::string& product, const std::string& version, bool login);
// The 32 x 32 RGBA image, rows from the top, straight alpha.
std::vector<std::uint8_t> tray_icon_image();
// Everything create_tray needs, with the handlers bound to `app`.
desktop::TrayIconSpec tray_spec(desktop::App& app, ShellState& state, bool login);

void on_tray_menu(std::shared_ptr<desktop::CheckEntry> login, desktop::App& app, ShellState& state,
                  const std::string& id);
// `now` is the monotonic time of the event; the focus-loss rule compares it
// with the last focus-loss hide.
void on_tray_icon(desktop::App& app, ShellState& state, const desktop::TrayEvent& event,
                  PanelState::Clock::time_point now = PanelState::Clock::now());

}  // namespace zarn::shell
