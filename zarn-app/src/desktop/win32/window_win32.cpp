/*
 * Creates and drives a Win32 top-level window from a window configuration. The configuration's
 * flags become window styles, and its logical sizes become physical pixels at the current DPI.
 * `Win32Window::create` builds the object first and hands its pointer to `CreateWindowExW`. The
 * static `proc` binds that pointer to the HWND at WM_NCCREATE through GWLP_USERDATA and forwards
 * later messages to `handle_message`, which turns activation, size, move and close messages into
 * `WindowEvent` callbacks. `hwnd_` is cleared at WM_NCDESTROY, so each public operation checks it
 * before touching the window.
 */
#include "desktop/win32/window_win32.hpp"

#include <shellscalingapi.h>

#include "desktop/win32/util_win32.hpp"

namespace zarn::desktop::win32 {

namespace {

constexpr const wchar_t* class_name = L"ZarnWindow";
// Frameless windows cast a shadow of their own: nothing else sets them off
// what is behind them.
constexpr const wchar_t* frameless_class_name = L"ZarnFramelessWindow";

// Without decorations the window is a bare popup. Otherwise the overlapped style is trimmed, and a
// non-resizable window also loses the maximize box whatever `maximizable` says.
DWORD style_of(const config::WindowConfig& c) {
  if (!c.decorations) return WS_POPUP;
  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!c.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  if (!c.maximizable) style &= ~WS_MAXIMIZEBOX;
  if (!c.minimizable) style &= ~WS_MINIMIZEBOX;
  return style;
}

// The tool-window style keeps the window off the taskbar, and topmost is set once, at creation.
DWORD ex_style_of(const config::WindowConfig& c) {
  DWORD ex = 0;
  if (c.skip_taskbar) ex |= WS_EX_TOOLWINDOW;
  if (c.always_on_top) ex |= WS_EX_TOPMOST;
  return ex;
}

// GetDpiForWindow gives 0 for a bad handle, so a null or destroyed `hwnd_` falls back to the
// default 96 DPI.
UINT dpi_of(HWND hwnd) {
  const UINT dpi = GetDpiForWindow(hwnd);
  return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

}  // namespace

// The primary monitor holds the point (0,0), and MONITOR_DEFAULTTOPRIMARY covers the case where it
// does not. A failed query or a zero DPI falls back to the default.
UINT primary_dpi() {
  HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  UINT x = 0, y = 0;
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) || x == 0) return USER_DEFAULT_SCREEN_DPI;
  return x;
}

Result<std::unique_ptr<Win32Window>> Win32Window::create(const config::WindowConfig& config,
                                                         const std::optional<config::Image>& icon,
                                                         NativeWindowEvents events) {
  // The drop shadow is a class style, not a window style, so frameless windows need a class of
  // their own.
  const wchar_t* window_class_name = config.decorations ? class_name : frameless_class_name;
  if (!window_class(window_class_name, proc, config.decorations ? 0 : CS_DROPSHADOW))
    return fail(Error::os(static_cast<int>(GetLastError())).context("registering the window class"));
  // The object exists before the HWND so its pointer can travel in lpCreateParams to WM_NCCREATE.
  // The private constructor makes `create` the only way to build one.
  std::unique_ptr<Win32Window> w(new Win32Window(std::move(events)));
  w->style_ = style_of(config);
  w->ex_style_ = ex_style_of(config);
  // Created at the primary monitor's DPI, where the panel is placed; a
  // window that lands elsewhere is resized by WM_DPICHANGED.
  const double scale = scale_of(primary_dpi());
  RECT r{0, 0, to_physical(config.width, scale), to_physical(config.height, scale)};
  // The rectangle grows from client size to outer size for these styles at that DPI. FALSE means
  // the window has no menu bar.
  AdjustWindowRectExForDpi(&r, w->style_, FALSE, w->ex_style_, primary_dpi());
  HWND hwnd = CreateWindowExW(w->ex_style_, window_class_name, widen(config.title).c_str(), w->style_, CW_USEDEFAULT,
                              CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, nullptr, nullptr, module(), w.get());
  if (!hwnd) return fail(Error::os(static_cast<int>(GetLastError())).context("creating the window " + config.label));
  if (icon) {
    // One icon handle serves both sizes. The window owns it and frees it in the destructor.
    w->icon_ = icon_from_rgba(icon->rgba, icon->width, icon->height);
    if (w->icon_) {
      SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(w->icon_));
      SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(w->icon_));
    }
  }
  // On a monitor with another DPI, `set_size` recomputes the outer size with the window's own DPI,
  // so the client area keeps the configured logical size.
  if (dpi_of(hwnd) != primary_dpi()) w->set_size(config.width, config.height);
  if (config.visible) w->show();
  return w;
}

Win32Window::~Win32Window() {
  if (hwnd_) {
    // Detaching the object first sends messages raised during DestroyWindow, WM_NCDESTROY
    // included, to DefWindowProcW. `on_destroyed` is then not called from a dying object.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  if (icon_) DestroyIcon(icon_);
}

LRESULT CALLBACK Win32Window::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Messages that arrive before WM_NCCREATE find GWLP_USERDATA still 0 and get default handling.
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->handle_message(msg, wp, lp);
}

LRESULT Win32Window::handle_message(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_ACTIVATE: {
      // One event per change: a window hidden while it is being deactivated
      // hears WA_INACTIVE twice.
      const bool active = LOWORD(wp) != WA_INACTIVE;
      if (active != active_) {
        active_ = active;
        // Hiding the active window deactivates it: the owner hid it (on a
        // close request, say), no other window took the focus.
        if (active || !hiding_) send(active ? WindowEventKind::focus_gained : WindowEventKind::focus_lost);
      }
      break;
    }
    case WM_SIZE:
      // A minimized window reports no resize, so listeners never see the zero client size.
      if (wp != SIZE_MINIMIZED) send(WindowEventKind::resized);
      break;
    case WM_MOVE:
      send(WindowEventKind::moved);
      break;
    case WM_DPICHANGED: {
      // The system's suggestion keeps the window's logical size on the new
      // monitor.
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      // Returning 0 without DefWindowProcW marks the message handled once the suggested rectangle
      // is applied.
      return 0;
    }
    case WM_CLOSE: {
      bool keep = false;
      // The `prevent_close` closure holds `keep` by reference, so it is only valid while
      // `on_event` runs. With no handler, or when no handler calls it, the window is destroyed
      // rather than hidden.
      WindowEvent event{WindowEventKind::close_requested, [&keep] { keep = true; }};
      if (events_.on_event) events_.on_event(event);
      if (!keep) DestroyWindow(hwnd_);
      return 0;
    }
    case WM_NCDESTROY: {
      // WM_NCDESTROY is the window's last message. After it, every method here does nothing, and
      // the owner learns of the loss through `on_destroyed`.
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      if (events_.on_destroyed) events_.on_destroyed();
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

void Win32Window::send(WindowEventKind kind) {
  // Events other than a close request carry no `prevent_close`.
  WindowEvent event{kind, {}};
  if (events_.on_event) events_.on_event(event);
}

void Win32Window::show() {
  if (hwnd_) ShowWindow(hwnd_, SW_SHOW);
}

void Win32Window::hide() {
  if (!hwnd_) return;
  // `hiding_` is true only while ShowWindow runs, which is when the WM_ACTIVATE for the hide
  // arrives.
  hiding_ = true;
  ShowWindow(hwnd_, SW_HIDE);
  hiding_ = false;
}

bool Win32Window::shown() const { return hwnd_ && IsWindowVisible(hwnd_); }

void Win32Window::present() {
  if (!hwnd_) return;
  // The window is raised in Z order without moving or sizing, then foreground and keyboard focus
  // are requested. The system can refuse the foreground change.
  SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(hwnd_);
  SetFocus(hwnd_);
}

bool Win32Window::is_active() const { return hwnd_ && GetForegroundWindow() == hwnd_; }

double Win32Window::scale_factor() const { return scale_of(hwnd_ ? dpi_of(hwnd_) : primary_dpi()); }

PhysicalSize Win32Window::outer_size() const {
  RECT r{};
  // Both sizes read 0×0 when there is no window or the query fails. The outer size includes the
  // frame, while the inner size is the client area.
  if (!hwnd_ || !GetWindowRect(hwnd_, &r)) return {};
  return {static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)};
}

PhysicalSize Win32Window::inner_size() const {
  RECT r{};
  if (!hwnd_ || !GetClientRect(hwnd_, &r)) return {};
  return {static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)};
}

void Win32Window::set_position(std::int32_t x, std::int32_t y) {
  // Coordinates are physical screen pixels of the outer rectangle.
  if (hwnd_) SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

SIZE Win32Window::outer_for(double width, double height) const {
  const UINT dpi = dpi_of(hwnd_);
  const double scale = scale_of(dpi);
  RECT r{0, 0, to_physical(width, scale), to_physical(height, scale)};
  // The window's current DPI is used both for scaling and for the frame metrics, so the frame size
  // follows the monitor.
  AdjustWindowRectExForDpi(&r, style_, FALSE, ex_style_, dpi);
  return {r.right - r.left, r.bottom - r.top};
}

void Win32Window::set_size(double width, double height) {
  if (!hwnd_) return;
  const SIZE s = outer_for(width, height);
  SetWindowPos(hwnd_, nullptr, 0, 0, s.cx, s.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Window::close() {
  // Posting WM_CLOSE runs the close later on the message loop and through the same close_requested
  // path, where a handler may still keep the window.
  if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

}  // namespace zarn::desktop::win32
