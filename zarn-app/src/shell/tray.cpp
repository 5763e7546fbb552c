#include "shell/tray.hpp"

#include <algorithm>
#include <cmath>

#include "shell/commands.hpp"
#include "shell/panel_window.hpp"
#include "shell/update_checks.hpp"

namespace zarn::shell {

namespace {

using Entry = desktop::TrayMenuEntry;

constexpr auto focus_loss_window = std::chrono::milliseconds(250);

struct Rgb {
  double r, g, b;
};
constexpr Rgb navy{28, 31, 48};
constexpr Rgb disc_orange{255, 176, 92};
constexpr Rgb bar_orange{255, 192, 97};

// Inside the 32 x 32 square with corners of radius 7.
bool in_square(double x, double y) {
  constexpr double size = 32, r = 7;
  if (x < 0 || y < 0 || x > size || y > size) return false;
  const double cx = std::clamp(x, r, size - r);
  const double cy = std::clamp(y, r, size - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// Half-disc, flat side down, 18 wide and 9 high, on rows 11 to 19.
bool in_disc(double x, double y) {
  constexpr double cx = 16, base = 20, r = 9;
  return y <= base && (x - cx) * (x - cx) + (y - base) * (y - base) <= r * r;
}

// Bar 22 wide, rows 21 to 23, its upper and lower edges half-covered.
bool in_bar(double x, double y) { return x >= 5 && x <= 27 && y >= 21.5 && y <= 23.5; }

}  // namespace

std::vector<Entry> tray_menu(const std::string& product, const std::string& version, bool login) {
  // Created in the order 5, 1, 2, 3, 4, 6, 7; put into the menu in display order.
  Entry login_entry{Entry::Kind::check, "login", "Open at Login", true, login};
  Entry name{Entry::Kind::plain, "", product, false, false};
  Entry ver{Entry::Kind::plain, "", "Version " + version, false, false};
  Entry sep1{Entry::Kind::separator, "", "", true, false};
  Entry update{Entry::Kind::plain, "update", "Check for Updates\u2026", true, false};
  Entry sep2{Entry::Kind::separator, "", "", true, false};
  Entry quit{Entry::Kind::plain, "quit", "Quit " + product, true, false};
  return {name, ver, sep1, update, login_entry, sep2, quit};
}

std::vector<std::uint8_t> tray_icon_image() {
  constexpr int size = 32, samples = 4;
  std::vector<std::uint8_t> rgba(size * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      int square = 0, disc = 0, bar = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          const double x = px + (sx + 0.5) / samples;
          const double y = py + (sy + 0.5) / samples;
          if (!in_square(x, y)) continue;
          ++square;
          if (in_disc(x, y)) ++disc;
          else if (in_bar(x, y)) ++bar;
        }
      }
      std::uint8_t* p = &rgba[(py * size + px) * 4];
      if (square == 0) continue;  // transparent outside the corners
      // Colour over the square's own samples; edges mix towards navy.
      const double n = square;
      const double fd = disc / n, fb = bar / n, fn = 1.0 - fd - fb;
      auto mix = [&](double Rgb::*c) {
        return static_cast<std::uint8_t>(std::lround(navy.*c * fn + disc_orange.*c * fd + bar_orange.*c * fb));
      };
      p[0] = mix(&Rgb::r);
      p[1] = mix(&Rgb::g);
      p[2] = mix(&Rgb::b);
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * square / (samples * samples)));
    }
  }
  return rgba;
}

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
    app.spawn(quit_app(app, state));
  } else if (id == "login") {
    auto& autostart = app.autostart();
    auto before = autostart.is_enabled();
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
    const auto elapsed = now > *hidden ? now - *hidden : PanelState::Clock::duration::zero();
    just_hidden = elapsed < focus_loss_window;
  }
  auto visible = panel->is_visible();
  if (visible && *visible) {
    (void)panel->hide();
  } else if (!just_hidden) {
    show_panel(app);
  }
}

}  // namespace zarn::shell
