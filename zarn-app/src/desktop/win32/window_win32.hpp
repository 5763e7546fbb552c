#pragma once
// A top-level window of the configuration on Win32. The panel's settings
// (no frame, not resizable, on top, no taskbar button) give a WS_POPUP
// window with WS_EX_TOOLWINDOW | WS_EX_TOPMOST. Sizes the configuration and
// the page give are logical pixels, converted here with the window's DPI.

#include <windows.h>

#include <optional>

#include "desktop/toolkit.hpp"

namespace zarn::desktop::win32 {

class Win32Window final : public NativeWindow {
 public:
  static Result<std::unique_ptr<Win32Window>> create(const config::WindowConfig& config,
                                                     const std::optional<config::Image>& icon,
                                                     NativeWindowEvents events);
  ~Win32Window() override;

  void* handle() override { return hwnd_; }
  void show() override;
  void hide() override;
  bool shown() const override;
  void present() override;
  bool is_active() const override;
  double scale_factor() const override;
  PhysicalSize outer_size() const override;
  PhysicalSize inner_size() const override;
  void set_position(std::int32_t x, std::int32_t y) override;
  void set_size(double width, double height) override;
  void close() override;

 private:
  explicit Win32Window(NativeWindowEvents events) : events_(std::move(events)) {}
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle_message(UINT msg, WPARAM wp, LPARAM lp);
  void send(WindowEventKind kind);
  // The outer size that gives a client area of `width` × `height` logical
  // pixels at the window's DPI.
  SIZE outer_for(double width, double height) const;

  NativeWindowEvents events_;
  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  DWORD style_ = 0, ex_style_ = 0;
  bool active_ = false;  // as the last WM_ACTIVATE said
  bool hiding_ = false;  // inside hide()
};

// The DPI of the primary monitor.
UINT primary_dpi();

}  // namespace zarn::desktop::win32
