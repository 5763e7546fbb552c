// A test build of the application around a probe page: the real desktop
// layer, configuration, permissions and bridge, with hooks that print what
// the page reports so that a script can check it from outside.
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/application.hpp"
#include "desktop/config/app_config.hpp"

const zarn::desktop::config::AssetTables& zarn_probe_assets();

namespace {

using namespace zarn;

void print(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

desktop::PluginHost* probe_host = nullptr;

}  // namespace

int main(int argc, char** argv) {
  desktop::Builder builder;
  // Work handed in before the loop runs (a second launch during start-up)
  // runs once it does; work handed in once the program ends is refused.
  builder.plugin("early-post", [](desktop::PluginHost& host) -> Result<void> {
    probe_host = &host;
    if (!host.post([](desktop::App&) { print("EARLY ran"); })) print("EARLY refused");
    return {};
  });
  builder.plugin("clipboard", [](desktop::PluginHost& host) -> Result<void> {
    host.set_clipboard(desktop::make_clipboard());
    return {};
  });
  builder.on_command([](desktop::App& app, desktop::Invocation call) {
    if (call.command == "report") {
      print("REPORT " + call.args.dump());
      call.resolve(nullptr);
      return true;
    }
    if (call.command == "copy") {
      auto r = app.clipboard().write_text(call.args.value("text", ""));
      if (r)
        call.resolve(nullptr);
      else
        call.reject(r.error().message());
      return true;
    }
    if (call.command == "emit_ping") {
      auto r = app.emit("ping", {{"n", 1}});
      call.resolve(r.has_value());
      return true;
    }
    // The panel hidden, then two payloads of an event of which only the
    // latest matters and one ordinary event.
    if (call.command == "hide_and_emit") {
      if (auto panel = app.panel()) (void)panel->hide();
      (void)app.emit_latest("pulse", {{"n", 1}});
      (void)app.emit_latest("pulse", {{"n", 2}});
      (void)app.emit("ping", {{"n", 3}});
      call.resolve(nullptr);
      return true;
    }
    if (call.command == "show") {
      if (auto panel = app.panel()) (void)panel->show();
      call.resolve(nullptr);
      return true;
    }
    return false;
  });
  builder.on_page_load([](desktop::App& app, desktop::PageLoadStage stage) {
    if (stage != desktop::PageLoadStage::finished) return;
    print("LOADED");
    if (auto panel = app.panel()) {
      (void)panel->show();
      (void)panel->set_focus();
    }
  });
  builder.on_window_event([](desktop::App& app, desktop::Window& window, desktop::WindowEvent& event) {
    if (event.kind == desktop::WindowEventKind::close_requested) {
      print("CLOSE " + window.label());
      event.prevent_close();
      app.exit(7);
      print(std::string("LATE ") + (probe_host->post([](desktop::App&) { print("LATE ran"); }) ? "taken" : "refused"));
    }
  });
  builder.setup([](desktop::App& app) -> Result<void> {
    auto panel = app.panel();
    auto visible = panel ? panel->is_visible() : Result<bool>(false);
    auto size = panel ? panel->outer_size() : Result<desktop::PhysicalSize>(desktop::PhysicalSize{});
    print("SETUP panel=" + std::string(panel ? "yes" : "no") + " visible=" + (visible && *visible ? "yes" : "no") +
          " size=" + std::to_string(size ? size->width : 0) + "x" + std::to_string(size ? size->height : 0));
    // The arguments after the program path, one line.
    const auto args = app.args();
    print("ARGS " + nlohmann::json(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end())).dump());
    // "--restart": restart once before the page has done anything.
    const std::filesystem::path marker = std::filesystem::path(std::getenv("HOME")) / "restarted";
    if (std::find(args.begin(), args.end(), "--restart") != args.end() && !std::filesystem::exists(marker)) {
      std::ofstream(marker) << "1";
      print("RESTARTING");
      app.restart();
    }
    return {};
  });
  auto context = desktop::config::build_app_context(zarn_probe_assets(), {});
  auto built = builder.build(std::move(context), argc, argv);
  if (!built || !built->app) return 3;
  const int code = built->app->run();
  print("EXIT " + std::to_string(code));
  return code;
}
