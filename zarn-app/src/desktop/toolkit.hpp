#pragma once
// What the desktop application asks of the platform's own toolkit: the event
// loop and its posts, top-level windows, the primary monitor and the tray
// icon (the clipboard is make_clipboard(), application.hpp). One
// implementation per platform (gtk/: GTK 3, win32/: Win32); everything above
// it (the application, its windows with their web
// views, the bridge, the held events) is the same code on both.
//
// Threads: post() may be called from any thread; everything else runs on the
// UI thread, the one that called run().
//
// Units: sizes the configuration and the page give are logical pixels; what
// the seam's Window reports and takes is physical pixels. The toolkit
// converts, nothing above it does.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/config/app_config.hpp"
#include "desktop/tray.hpp"
#include "desktop/window.hpp"
#include "zarn/error.hpp"

namespace zarn::desktop {

// What a native window tells its owner.
struct NativeWindowEvents {
  // resized, moved, focus_gained, focus_lost, close_requested (with
  // prevent_close: calling it keeps the window).
  std::function<void(WindowEvent&)> on_event;
  // The window is gone (closed and not kept); no call reaches it afterwards.
  std::function<void()> on_destroyed;
};

// One top-level window, created hidden unless its configuration says
// visible. It hosts one web view (see WebViewOptions::host).
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  // The handle a web view attaches to: GtkWindow* on GTK, HWND on Win32.
  virtual void* handle() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool shown() const = 0;
  // Raises the window and gives it the keyboard focus.
  virtual void present() = 0;
  virtual bool is_active() const = 0;
  virtual double scale_factor() const = 0;
  virtual PhysicalSize outer_size() const = 0;
  virtual PhysicalSize inner_size() const = 0;
  virtual void set_position(std::int32_t x, std::int32_t y) = 0;  // physical px
  virtual void set_size(double width, double height) = 0;        // logical px
  // As if the user closed it: close_requested, then destruction unless kept.
  virtual void close() = 0;
};

// The tray icon with its menu; removed from the tray when destroyed.
class NativeTray {
 public:
  virtual ~NativeTray() = default;
};

class Toolkit {
 public:
  virtual ~Toolkit() = default;
  // Runs the event loop on this thread until quit(); `started` runs first
  // thing inside the loop. Gives the loop's own exit status (0 normally).
  virtual int run(std::function<void()> started) = 0;
  // Ends the loop once the work already posted has run.
  virtual void quit() = 0;
  // Queues `work` for the loop; any thread; never runs it inline.
  virtual void post(std::function<void()> work) = 0;

  virtual Result<std::unique_ptr<NativeWindow>> create_window(const config::WindowConfig& config,
                                                              const std::optional<config::Image>& icon,
                                                              NativeWindowEvents events) = 0;
  // The primary monitor's work area (monitor 0 when none is primary);
  // nothing when there is no monitor.
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual Result<std::unique_ptr<NativeTray>> create_tray(TrayIconSpec spec) = 0;
  // Tells the user, in a way that needs no web view, why the application
  // cannot run (a message box on Windows); the caller has logged it already.
  virtual void alert(const std::string& title, const std::string& text) = 0;
};

// This platform's toolkit. Call on the thread that will run the loop, before
// any other thread starts. It must not reach the window system yet (run()
// does): a launch that hands over to the running instance never runs the
// loop, and must not wait for a display that is slow to answer.
std::unique_ptr<Toolkit> make_toolkit(int argc, char** argv);

}  // namespace zarn::desktop
