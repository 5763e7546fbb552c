/*
 * Builds the tray icon with its menu and handles clicks on both. tray_spec binds every menu entry
 * that has an id to on_tray_menu and the icon to on_tray_icon, capturing raw pointers to the app
 * and state. on_tray_icon toggles the panel on a left-button release. It reads the focus-loss time
 * stored by the panel window so that a click which just hid the panel does not reopen it.
 */
#include "shell/tray.hpp"

#include "desktop/facilities/app_icon.hpp"
#include "shell/commands.hpp"
#include "shell/panel_window.hpp"
#include "shell/update_checks.hpp"

namespace zarn::shell {

namespace {

using Entry = desktop::TrayMenuEntry;

// A left release within this span after a focus-loss hide is taken as the click that caused that
// hide.
constexpr auto focus_loss_window = std::chrono::milliseconds(250);

}  // namespace

std::vector<Entry> tray_menu(const std::string& product, const std::string& version, bool login) {
  Entry login_entry{Entry::Kind::check, "login", "Open at Login", true, login};
  Entry name{Entry::Kind::plain, "", product, false, false};
  Entry ver{Entry::Kind::plain, "", "Version " + version, false, false};
  Entry sep1{Entry::Kind::separator, "", "", true, false};
  Entry update{Entry::Kind::plain, "update", "Check for Updates\u2026", true, false};
  Entry sep2{Entry::Kind::separator, "", "", true, false};
  Entry quit{Entry::Kind::plain, "quit", "Quit " + product, true, false};
  // Display order differs from construction order: the login check entry comes after the update
  // entry.
  return {name, ver, sep1, update, login_entry, sep2, quit};
}

std::vector<std::uint8_t> tray_icon_image() { return desktop::draw_app_icon(32); }

desktop::TrayIconSpec tray_spec(desktop::App& app, ShellState& state, bool login) {
  desktop::TrayIconSpec spec;
  spec.menu = tray_menu(app.product_name(), app.version(), login);
  spec.rgba = tray_icon_image();
  spec.width = 32;
  spec.height = 32;
  spec.tooltip = app.product_name();
  // The application outlives its tray icon.
  desktop::App* a = &app;
  ShellState* s = &state;
  for (auto& entry : spec.menu) {
    // Entries without an id (the name, the version and both separators) get no handler.
    if (entry.id.empty()) continue;
    entry.on_choose = [a, s, id = entry.id](std::shared_ptr<desktop::CheckEntry> mark) {
      on_tray_menu(std::move(mark), *a, *s, id);
    };
  }
  spec.on_icon = [a, s](const desktop::TrayEvent& event) { on_tray_icon(*a, *s, event); };
  return spec;
}

void on_tray_menu(std::shared_ptr<desktop::CheckEntry> login, desktop::App& app, ShellState& state,
                  const std::string& id) {
  if (id == "update") {
    show_panel(app);
    app.spawn(manual_update_check(app, state));
  } else if (id == "quit") {
    quit(app, state);
  } else if (id == "login") {
    auto& autostart = app.autostart();
    auto before = autostart.is_enabled();
    // An unreadable state counts as disabled, so the choice tries to enable.
    if (before && *before) {
      (void)autostart.disable();
    } else {
      (void)autostart.enable();
    }
    // The mark shows the state read after the change, whether it worked or not.
    auto after = autostart.is_enabled();
    if (login) (void)login->set_checked(after && *after);
  }
}

void on_tray_icon(desktop::App& app, ShellState& state, const desktop::TrayEvent& event,
                  PanelState::Clock::time_point now) {
  // The tray position facility sees every event, before the filter for left-button releases.
  app.tray_position().on_tray_event(event);
  if (event.kind != desktop::TrayEventKind::click || event.button != desktop::MouseButton::left ||
      event.state != desktop::ButtonState::up) {
    return;
  }
  auto panel = panel_window(app);
  if (!panel) return;
  // Pressing on the icon takes the focus from a shown panel, which hides
  // itself before this release arrives; such a click must leave it hidden.
  bool just_hidden = false;
  if (auto hidden = state.panel.hidden()) {
    // A hide time later than now counts as zero elapsed, hence just hidden. A hide at t and a
    // release at t+100 ms give 100 ms < 250 ms, so the panel stays hidden; at t+300 ms it is
    // shown.
    const auto elapsed = now > *hidden ? now - *hidden : PanelState::Clock::duration::zero();
    just_hidden = elapsed < focus_loss_window;
  }
  // A failed visibility query takes the show branch, unless the panel was just hidden.
  auto visible = panel->is_visible();
  if (visible && *visible) {
    (void)panel->hide();
  } else if (!just_hidden) {
    show_panel(app);
  }
}

}  // namespace zarn::shell
