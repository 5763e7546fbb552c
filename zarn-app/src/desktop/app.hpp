#pragma once
// The desktop seam: everything the shell is given instead of the desktop
// framework. Production code implements it on wxWidgets + WebKitGTK
// (desktop/wx/), tests use the recording fake (tests/support/fake_app.hpp). Nothing
// in the shell or the engine supervisor includes a wxWidgets or WebKit header.
//
// Threads: emit(), spawn() and the facilities may be used from any thread.
// Window operations are made on the UI thread (the hooks and the command
// handler run there).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "desktop/emitter.hpp"
#include "zarn/error.hpp"

namespace zarn::desktop {

// ---- windows ---------------------------------------------------------------

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A monitor's work area in physical pixels, and its scale factor.
struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  // The system's primary monitor; nothing when there is none.
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  virtual Result<void> set_position(std::int32_t x, std::int32_t y) = 0;
};

enum class WindowEventKind { resized, close_requested, focus_lost, focus_gained, moved, other };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::other;
  // For close_requested: calling this keeps the window open.
  std::function<void()> prevent_close;
};

enum class PageLoadStage { started, finished };

// ---- the page's bridge calls -------------------------------------------------

// One call of an application command from the page. `respond` must be called
// exactly once, from any thread: ok=true resolves the page's promise with
// `value`, ok=false rejects it with `value` (a JSON string for every failure
// the application makes).
struct Invocation {
  std::string command;
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
  std::function<void(bool ok, nlohmann::ordered_json value)> respond;

  void resolve(nlohmann::ordered_json value) const { respond(true, std::move(value)); }
  void reject(std::string text) const { respond(false, nlohmann::ordered_json(std::move(text))); }
};

// ---- tray --------------------------------------------------------------------

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };
enum class TrayEventKind { click, double_click, enter, move, leave };

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
  std::int32_t x = 0, y = 0;  // the icon's position, physical px
};

// A check entry's mark, which its handler may change.
class CheckEntry {
 public:
  virtual ~CheckEntry() = default;
  virtual Result<void> set_checked(bool checked) = 0;
};

struct TrayMenuEntry {
  enum class Kind { plain, check, separator } kind = Kind::plain;
  std::string id;  // the shell's name for the entry; the tray does not read it
  std::string text;
  bool enabled = true;
  bool checked = false;
  // Runs when the entry is chosen, with the entry's own mark (nullptr for a
  // plain entry).
  std::function<void(std::shared_ptr<CheckEntry> mark)> on_choose;
};

struct TrayIconSpec {
  std::vector<TrayMenuEntry> menu;        // display order
  std::vector<std::uint8_t> rgba;         // width*height*4, rows from the top
  std::uint32_t width = 32, height = 32;
  std::string tooltip;
  // Every tray event but menu choices, which go to the entries' own handlers.
  std::function<void(const TrayEvent&)> on_icon;
};

// ---- plug-in facilities -----------------------------------------------------

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Result<void> write_text(const std::string& text) = 0;
};

// Start at login, with the launch argument "--autostart".
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
};

// URL-scheme links ("zarn://").
class DeepLink {
 public:
  virtual ~DeepLink() = default;
  // The URLs the program was launched with (nothing when none).
  virtual Result<std::optional<std::vector<std::string>>> launch_urls() = 0;
  // Called with the URL texts of each new link.
  virtual void on_open_url(std::function<void(const std::vector<std::string>& urls)> handler) = 0;
  // A second launch's arguments (program path first): announced as a new
  // link when the only argument besides the path is a "zarn" URL. Gives the
  // URLs it announced (none when it announced nothing).
  virtual std::vector<std::string> handle_cli_arguments(const std::vector<std::string>& args) = 0;
};

// Fed every tray event; nothing more is needed of it.
class TrayPosition {
 public:
  virtual ~TrayPosition() = default;
  virtual void on_tray_event(const TrayEvent& event) = 0;
};

// A release found by a check; the shell reads `version` only.
struct UpdateRecord {
  std::string version;
  std::string current_version;
  std::string download_url;
  std::string signature;  // Base64 text of a minisign signature file
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

class Updater {
 public:
  virtual ~Updater() = default;
  // Nothing when the server offers no newer release.
  virtual asio::awaitable<Result<std::optional<UpdateRecord>>> check() = 0;
  virtual asio::awaitable<Result<std::vector<std::uint8_t>>> download(const UpdateRecord& update) = 0;
  // Verifies `bytes` against the record's signature, then installs. On
  // Windows a successful install ends the process; on Linux it returns.
  virtual asio::awaitable<Result<void>> install(const UpdateRecord& update, std::vector<std::uint8_t> bytes) = 0;
};

class UpdaterFacility {
 public:
  virtual ~UpdaterFacility() = default;
  // An updater built from the configuration's updater section.
  virtual Result<std::shared_ptr<Updater>> updater() = 0;
};

// ---- the application handle --------------------------------------------------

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
