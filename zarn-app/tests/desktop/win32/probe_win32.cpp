// The Windows probe: the real desktop layer on Win32 (loop, window, tray
// icon and menu, clipboard, single instance) around a stand-in web view,
// with hooks that print what happens so that run-wine can check it from
// outside under Wine.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/application.hpp"
#include "desktop/config/app_config.hpp"
#include "desktop/facilities/single_instance.hpp"
#include "zarn/control/folders.hpp"

// The embedded UI asset tables that build_app_context uses when main builds the app.
const zarn::desktop::config::AssetTables& zarn_ui_assets();

namespace {

using namespace zarn;
using Clock = std::chrono::steady_clock;

// Lines go to the file ZARN_PROBE_LOG names when it is set (a restarted
// probe has no standard output of its parent's), else to standard output.
void print(const std::string& line) {
  // The lock keeps each line whole when more than one thread prints.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  // The file is opened in append mode for each line and closed again. A restarted probe can then
  // add to the same log as the run before it, and no line is left in a buffer when the process
  // ends.
  if (const char* log = std::getenv("ZARN_PROBE_LOG")) {
    if (FILE* f = std::fopen(log, "ab")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
    return;
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// When the panel last hid itself on losing the focus: a click on the tray
// icon takes the focus first, and its release must not show the panel again
// (the shell's own rule, repeated here).
Clock::time_point focus_hide{};

// Bottom-right corner of the primary monitor's work area, 12 logical pixels
// in, as the shell places the panel.
void place(desktop::Window& panel) {
  // The panel is placed from the monitor's work area and its own outer size.
  auto monitor = panel.primary_monitor();
  auto size = panel.outer_size();
  // If the monitor or size query fails, or there is no monitor, the panel stays where it is.
  if (!monitor || !*monitor || !size) return;
  const auto& m = **monitor;
  // The margin scales with the monitor. At scale 1.5 it is 18 pixels, so a panel 400 wide on a
  // work area at x 0 that is 1920 wide goes to x 1502.
  const auto margin = static_cast<std::int32_t>(12.0 * m.scale_factor);
  // std::max keeps the corner inside the work area. A panel 2000 wide on that 1920 monitor would
  // give x -98, which is clamped to 0.
  const std::int32_t x = std::max(m.x, m.x + static_cast<std::int32_t>(m.width) - static_cast<std::int32_t>(size->width) - margin);
  const std::int32_t y = std::max(m.y, m.y + static_cast<std::int32_t>(m.height) - static_cast<std::int32_t>(size->height) - margin);
  (void)panel.set_position(x, y);
}

// These are the short names the tray lines use. "?" covers any value the switch does not name.
const char* kind_name(desktop::TrayEventKind k) {
  switch (k) {
    case desktop::TrayEventKind::click: return "click";
    case desktop::TrayEventKind::double_click: return "double";
    case desktop::TrayEventKind::enter: return "enter";
    case desktop::TrayEventKind::move: return "move";
    case desktop::TrayEventKind::leave: return "leave";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  // Lines end in LF, as the driver reads them.
  _setmode(_fileno(stdout), _O_BINARY);
  desktop::Builder builder;
  // The instance name comes from the data directory. If another instance already holds it, this
  // process passes its arguments and working directory to that instance, prints HANDED OVER and
  // calls hand_over. Otherwise host.keep keeps the acquired instance alive for the app.
  builder.plugin("single-instance", [](desktop::PluginHost& host) -> Result<void> {
    auto got = desktop::SingleInstance::acquire(
        {desktop::single_instance_name(control::data_dir()), host.args(), desktop::current_directory()},
        [&host](std::vector<std::string> args, std::string) {
          // A later launch's arguments arrive through this callback and are posted to the app's
          // loop, where the lambda runs.
          return host.post([args = std::move(args)](desktop::App&) {
            print("SECOND " + nlohmann::json(args).dump());
            // What the shell sends the tray icon's window when the user
            // selects the icon with the keyboard and presses Enter: twice.
            if (std::find(args.begin(), args.end(), "--keyselect") != args.end()) {
              HWND tray = FindWindowW(L"ZarnTray", nullptr);
              // The message is WM_APP + 2, with NIN_KEYSELECT in the low word of lParam, sent to
              // the window of class ZarnTray.
              for (int i = 0; i < 2; ++i) SendMessageW(tray, WM_APP + 2, 0, MAKELPARAM(NIN_KEYSELECT, 1));
            }
          });
        });
    if (!got) return tl::unexpected(got.error());
    if (std::holds_alternative<desktop::HandedOver>(*got)) {
      print("HANDED OVER");
      host.hand_over();
      return {};
    }
    host.keep(std::make_shared<desktop::SingleInstance>(std::move(std::get<desktop::SingleInstance>(*got))));
    return {};
  });
  builder.plugin("clipboard", [](desktop::PluginHost& host) -> Result<void> {
    host.set_clipboard(desktop::make_clipboard());
    return {};
  });
  builder.plugin("tray-position", [](desktop::PluginHost& host) -> Result<void> {
    host.set_tray_position(desktop::make_tray_position());
    return {};
  });
  builder.on_command([](desktop::App&, desktop::Invocation) { return false; });
  builder.on_page_load([](desktop::App&, desktop::PageLoadStage stage) {
    print(stage == desktop::PageLoadStage::started ? "LOAD STARTED" : "LOAD FINISHED");
  });
  builder.on_window_event([](desktop::App& app, desktop::Window& window, desktop::WindowEvent& event) {
    switch (event.kind) {
      case desktop::WindowEventKind::focus_lost:
        // This time is kept so that the tray click that took the focus does not show the panel
        // again (see the 250 ms check below).
        focus_hide = Clock::now();
        (void)window.hide();
        print("FOCUS LOST");
        break;
      // The panel's corner position depends on its size, so a resize, such as the page's set_size
      // call, places it again.
      case desktop::WindowEventKind::resized:
        if (auto panel = app.panel()) {
          place(*panel);
          auto size = panel->outer_size();
          if (size) print("RESIZED " + std::to_string(size->width) + "x" + std::to_string(size->height));
        }
        break;
      case desktop::WindowEventKind::close_requested:
        // Close is blocked here, so closing the panel only hides it and the probe keeps running.
        event.prevent_close();
        (void)window.hide();
        print("CLOSE");
        break;
      default:
        break;
    }
  });
  builder.setup([](desktop::App& app) -> Result<void> {
    auto panel = app.panel();
    // Without a panel the report uses "not visible" and 0x0 instead of querying.
    auto visible = panel ? panel->is_visible() : Result<bool>(false);
    auto size = panel ? panel->outer_size() : Result<desktop::PhysicalSize>(desktop::PhysicalSize{});
    print("SETUP panel=" + std::string(panel ? "yes" : "no") + " visible=" + (visible && *visible ? "yes" : "no") +
          " size=" + std::to_string(size ? size->width : 0) + "x" + std::to_string(size ? size->height : 0));
    // This reads the class style of the top-level window titled "Zarn" to report whether the
    // drop-shadow style is set.
    const auto style = GetClassLongPtrW(FindWindowW(nullptr, L"Zarn"), GCL_STYLE);
    print(std::string("SHADOW ") + ((style & CS_DROPSHADOW) ? "yes" : "no"));
    if (panel) {
      if (auto m = panel->primary_monitor(); m && *m)
        print("MONITOR " + std::to_string((*m)->x) + " " + std::to_string((*m)->y) + " " + std::to_string((*m)->width) +
              " " + std::to_string((*m)->height) + " " + std::to_string((*m)->scale_factor));
    }

    desktop::TrayIconSpec spec;
    spec.tooltip = "Zarn";
    spec.width = spec.height = 32;
    // 32 × 32 pixels at 4 bytes each makes 4096 bytes, and the loop fills every pixel with the
    // same opaque colour.
    spec.rgba.resize(32 * 32 * 4);
    for (std::size_t i = 0; i < spec.rgba.size(); i += 4) {
      spec.rgba[i] = 255;
      spec.rgba[i + 1] = 176;
      spec.rgba[i + 2] = 92;
      spec.rgba[i + 3] = 255;
    }
    // No separators: run-wine finds each entry by its row.
    desktop::TrayMenuEntry title{desktop::TrayMenuEntry::Kind::plain, "", "Zarn", false, false, {}};
    desktop::TrayMenuEntry check{desktop::TrayMenuEntry::Kind::check, "check", "Check", true, false,
                                 [](std::shared_ptr<desktop::CheckEntry> mark) {
                                   // The mark starts off and flips on each click, so the first
                                   // click prints "on".
                                   static bool checked = false;
                                   checked = !checked;
                                   (void)mark->set_checked(checked);
                                   print(std::string("MENU check ") + (checked ? "on" : "off"));
                                 }};
    desktop::TrayMenuEntry copy{desktop::TrayMenuEntry::Kind::plain, "copy", "Copy", true, false,
                                [&app](std::shared_ptr<desktop::CheckEntry>) {
                                  auto r = app.clipboard().write_text("probe clipboard text");
                                  print(std::string("MENU copy ") + (r ? "ok" : r.error().full_text()));
                                }};
    desktop::TrayMenuEntry quit{desktop::TrayMenuEntry::Kind::plain, "quit", "Quit", true, false,
                                [&app](std::shared_ptr<desktop::CheckEntry>) {
                                  print("MENU quit");
                                  app.exit(0);
                                }};
    spec.menu = {title, check, copy, quit};
    // Every icon event goes to tray_position before the filter below, so it also sees enter, move
    // and leave.
    spec.on_icon = [&app](const desktop::TrayEvent& e) {
      app.tray_position().on_tray_event(e);
      print(std::string("TRAY ") + kind_name(e.kind) + " " + (e.button == desktop::MouseButton::left ? "left" : "other") +
            " " + (e.state == desktop::ButtonState::up ? "up" : "down") + " " + std::to_string(e.x) + " " +
            std::to_string(e.y));
      // Only the release of a left click toggles the panel. Presses, double clicks and other
      // buttons are only printed.
      if (e.kind != desktop::TrayEventKind::click || e.button != desktop::MouseButton::left ||
          e.state != desktop::ButtonState::up)
        return;
      auto panel = app.panel();
      if (!panel) return;
      // A visible panel is hidden.
      if (auto shown = panel->is_visible(); shown && *shown) {
        (void)panel->hide();
        print("PANEL hidden");
      } else if (Clock::now() - focus_hide > std::chrono::milliseconds(250)) {
        place(*panel);
        (void)panel->show();
        (void)panel->set_focus();
        print("PANEL shown");
      }
    };
    if (auto r = app.create_tray(std::move(spec)); !r) return r;

    // The arguments after the program path, then "--restart": the program
    // starts anew once, without them.
    const auto args = app.args();
    // The program path is left out. The empty check stops begin() + 1 from going past the end.
    print("ARGS " + nlohmann::json(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end())).dump());
    const char* log = std::getenv("ZARN_PROBE_LOG");
    // The marker sits beside the log, or is "probe.restarted" without one. Once it exists, a later
    // --restart is ignored, so the program restarts at most once.
    const std::filesystem::path marker = std::string(log ? log : "probe") + ".restarted";
    if (std::find(args.begin(), args.end(), "--restart") != args.end() && !std::filesystem::exists(marker)) {
      std::ofstream(marker) << "1";
      print("RESTARTING");
      app.restart();
    }
    return Result<void>{};
  });

  auto context = desktop::config::build_app_context(zarn_ui_assets(), {});
  auto built = builder.build(std::move(context), argc, argv);
  if (!built) {
    print("BUILD FAILED " + built.error().full_text());
    // Exit code 3 tells the driver that the build failed, as opposed to the app's own exit code.
    return 3;
  }
  // No app came back from the build, so the process returns 0 without running a loop.
  if (!built->app) return 0;
  const int code = built->app->run();
  // This line is printed after run returns, so the driver sees the code the loop ended with.
  print("EXIT " + std::to_string(code));
  return code;
}
