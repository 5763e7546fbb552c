#pragma once
// The desktop seam: everything the shell is given instead of the desktop
// framework. Each facility's interface has a header of its own, all
// included here. Production code implements the seam once
// (desktop_app.hpp) on each platform's toolkit (desktop/gtk/: GTK 3 and
// WebKitGTK; desktop/win32/: Win32 and WebView2), tests use the recording
// fake (tests/support/fake_app.hpp). Nothing in the shell or the engine
// supervisor includes a toolkit or web view header.
//
// Threads: emit(), spawn() and the facilities may be used from any thread.
// Window operations are made on the UI thread (the hooks and the command
// handler run there).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "desktop/autostart.hpp"
#include "desktop/clipboard.hpp"
#include "desktop/deep_link.hpp"
#include "desktop/emitter.hpp"
#include "desktop/invocation.hpp"
#include "desktop/tray.hpp"
#include "desktop/updater_facility.hpp"
#include "desktop/window.hpp"
#include "zarn/error.hpp"

namespace zarn::desktop {

class App : public Emitter {
 public:
  // Identity from the configuration.
  virtual std::string product_name() const = 0;
  virtual std::string version() const = 0;

  // The window labelled "panel", with its web view; nullptr when none.
  virtual std::shared_ptr<Window> panel() = 0;

  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
  // Ends this process and starts the application anew.
  virtual void restart() = 0;

  // The async runtime.
  virtual asio::any_io_executor executor() = 0;
  void spawn(asio::awaitable<void> task) { asio::co_spawn(executor(), std::move(task), asio::detached); }

  // The process's arguments, program path included.
  virtual std::vector<std::string> args() const = 0;

  virtual Clipboard& clipboard() = 0;
  virtual Autostart& autostart() = 0;
  virtual DeepLink& deep_link() = 0;
  virtual UpdaterFacility& updater() = 0;
  virtual TrayPosition& tray_position() = 0;

  // The tray icon with its menu; lives as long as the application.
  virtual Result<void> create_tray(TrayIconSpec spec) = 0;
};

// The hooks the shell installs at start-up.
struct Hooks {
  std::function<bool(App&, Invocation)> command;  // false: not an application command
  std::function<void(App&, PageLoadStage)> page_load;
  std::function<void(App&, Window&, WindowEvent&)> window_event;
  std::function<Result<void>(App&)> setup;
};

}  // namespace zarn::desktop
