#pragma once
// Building and running the desktop application: plug-in facilities are
// registered in order, the hooks are installed, then
// `build` initialises the facilities (a second launch ends there) and `run`
// runs the event loop on the calling thread, which becomes the UI thread.
// Nothing here includes a toolkit or web view header.

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/app.hpp"
#include "desktop/config/app_config.hpp"
#include "desktop/plugin_host.hpp"

namespace zarn::desktop {

using PluginInit = std::function<Result<void>(PluginHost&)>;

class Application {
 public:
  virtual ~Application() = default;
  // Runs the event loop; gives the process's exit code. Restarts the program
  // instead of returning when restart() was asked for.
  virtual int run() = 0;
};

// The outcome of `Builder::build`: the application, or nothing when this
// launch handed its arguments to the running instance.
struct Built {
  std::unique_ptr<Application> app;
};

class Builder {
 public:
  Builder& plugin(std::string name, PluginInit init) {
    plugins_.emplace_back(std::move(name), std::move(init));
    return *this;
  }
  Builder& on_command(decltype(Hooks::command) hook) { return set(hooks_.command, std::move(hook)); }
  Builder& on_page_load(decltype(Hooks::page_load) hook) { return set(hooks_.page_load, std::move(hook)); }
  Builder& on_window_event(decltype(Hooks::window_event) hook) { return set(hooks_.window_event, std::move(hook)); }
  Builder& setup(decltype(Hooks::setup) hook) { return set(hooks_.setup, std::move(hook)); }

  // Initialises the facilities in registration order.
  Result<Built> build(config::AppContext context, int argc, char** argv);

 private:
  template <typename T>
  Builder& set(T& slot, T value) {
    slot = std::move(value);
    return *this;
  }
  std::vector<std::pair<std::string, PluginInit>> plugins_;
  Hooks hooks_;
};

// Facilities of the desktop layer itself.
std::unique_ptr<Clipboard> make_clipboard();
std::unique_ptr<TrayPosition> make_tray_position();

// Decodes a PNG image into RGBA (the window icon).
Result<config::Image> decode_png(const unsigned char* data, std::size_t size);

}  // namespace zarn::desktop
