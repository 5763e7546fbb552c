#pragma once
// The seam's window: what the shell may do with the panel, and the events
// it hears of it. Window operations are made on the UI thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "zarn/error.hpp"

namespace zarn::desktop {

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

}  // namespace zarn::desktop
