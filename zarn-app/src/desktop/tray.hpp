#pragma once
// The seam's tray icon: its picture, its menu with each entry's handler,
// and the icon's events.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zarn/error.hpp"

namespace zarn::desktop {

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

// Fed every tray event; nothing more is needed of it.
class TrayPosition {
 public:
  virtual ~TrayPosition() = default;
  virtual void on_tray_event(const TrayEvent& event) = 0;
};

}  // namespace zarn::desktop
