/*
 * Puts one icon in the notification area through a hidden window of its own and turns the shell's
 * callbacks into TrayEvents. make_tray builds a Win32Tray and calls install, which makes the
 * HICON, the window and then the icon; proc finds the object through GWLP_USERDATA. Each check
 * entry owns a CheckMark that is passed to its on_choose. The menu is rebuilt from spec_ and those
 * marks on every opening, so it shows their current state. The TaskbarCreated broadcast adds the
 * icon again.
 */
#include "desktop/win32/tray_win32.hpp"

#include <windows.h>
#include <shellapi.h>
#include <windowsx.h>

#include <vector>

#include "desktop/check_mark.hpp"
#include "desktop/win32/util_win32.hpp"

namespace zarn::desktop::win32 {

namespace {

constexpr const wchar_t* tray_class = L"ZarnTray";
constexpr UINT wm_tray = WM_APP + 2;
constexpr UINT icon_id = 1;
constexpr UINT first_menu_id = 100;

class Win32Tray final : public NativeTray {
 public:
  // One slot per menu entry keeps positions aligned; slots stay null except for check entries,
  // which start at the spec's checked value.
  explicit Win32Tray(TrayIconSpec spec) : spec_(std::move(spec)), marks_(spec_.menu.size()) {
    for (std::size_t i = 0; i < spec_.menu.size(); ++i)
      if (spec_.menu[i].kind == TrayMenuEntry::Kind::check) marks_[i] = std::make_shared<CheckMark>(spec_.menu[i].checked);
  }

  ~Win32Tray() override {
    if (hwnd_) {
      NOTIFYICONDATAW data = base();
      Shell_NotifyIconW(NIM_DELETE, &data);
      // Clearing the pointer first means messages sent during DestroyWindow reach no
      // half-destroyed object.
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      DestroyWindow(hwnd_);
    }
    if (icon_) DestroyIcon(icon_);
  }

  Result<void> install() {
    // A 16×16 image must be exactly 1024 bytes.
    if (spec_.rgba.size() != std::size_t(spec_.width) * spec_.height * 4)
      return fail("the tray icon image has the wrong size");
    icon_ = icon_from_rgba(spec_.rgba, spec_.width, spec_.height);
    if (!icon_) return fail(Error::os(static_cast<int>(GetLastError())).context("making the tray icon's image"));
    // Zero when registration fails; proc then refuses to match it, so WM_NULL is never taken for
    // it.
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    // proc picks this object up from the creation parameter passed to CreateWindowExW below.
    window_class(tray_class, proc);
    // A hidden top-level window, not a message-only one: only top-level
    // windows hear the "TaskbarCreated" broadcast.
    hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, tray_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, module(), this);
    if (!hwnd_) return fail(Error::os(static_cast<int>(GetLastError())).context("creating the tray icon's window"));
    // hwnd_ must be set before add, since base puts it into every notification.
    if (!add()) return fail("the tray icon could not be added to the notification area");
    return {};
  }

 private:
  NOTIFYICONDATAW base() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd_;
    data.uID = icon_id;
    return data;
  }

  bool add() {
    NOTIFYICONDATAW data = base();
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = wm_tray;
    data.hIcon = icon_;
    // The tip is cut to the buffer's length minus one; the zeroed struct supplies the terminator.
    const std::wstring tip = widen(spec_.tooltip).substr(0, std::size(data.szTip) - 1);
    tip.copy(data.szTip, tip.size());
    if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
    // Version 4 is requested only after a successful add and fixes the message layout on_callback
    // reads.
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
    return true;
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE)
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    // Messages before WM_NCCREATE find no pointer and fall through to DefWindowProcW.
    auto* self = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && msg == wm_tray) {
      self->on_callback(wp, lp);
      return 0;
    }
    // Explorer started again: its notification area is new and empty.
    if (self && msg == self->taskbar_created_ && msg != 0) {
      self->add();
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  // Version 4: the event in LOWORD(lp), the anchor point in wp.
  void on_callback(WPARAM wp, LPARAM lp) {
    // GET_X_LPARAM keeps the sign, so anchors on monitors left of or above the primary stay
    // negative.
    const POINT anchor{GET_X_LPARAM(wp), GET_Y_LPARAM(wp)};
    switch (LOWORD(lp)) {
      case WM_LBUTTONDOWN: send(TrayEventKind::click, MouseButton::left, ButtonState::down, anchor); break;
      case WM_LBUTTONUP: send(TrayEventKind::click, MouseButton::left, ButtonState::up, anchor); break;
      case WM_LBUTTONDBLCLK: send(TrayEventKind::double_click, MouseButton::left, ButtonState::down, anchor); break;
      case WM_RBUTTONDOWN: send(TrayEventKind::click, MouseButton::right, ButtonState::down, anchor); break;
      case WM_RBUTTONUP: send(TrayEventKind::click, MouseButton::right, ButtonState::up, anchor); break;
      case WM_MBUTTONDOWN: send(TrayEventKind::click, MouseButton::middle, ButtonState::down, anchor); break;
      case WM_MBUTTONUP: send(TrayEventKind::click, MouseButton::middle, ButtonState::up, anchor); break;
      case WM_MOUSEMOVE: send(TrayEventKind::move, MouseButton::left, ButtonState::up, anchor); break;
      // Sent after the right button's release (and for the menu key): the
      // menu opens there.
      case WM_CONTEXTMENU: show_menu(anchor); break;
      // The icon selected with the keyboard (Space or Enter) acts as a left
      // click. Enter brings the notification twice in a row: one click.
      case NIN_KEYSELECT: {
        const ULONGLONG now = GetTickCount64();
        // The tick difference is unsigned and last_key_select_ starts at 0, so the first selection
        // passes. With a 500 ms double-click time, a second notification 10 ms later is ignored.
        if (now - last_key_select_ < GetDoubleClickTime()) break;
        last_key_select_ = now;
        send(TrayEventKind::click, MouseButton::left, ButtonState::down, anchor);
        send(TrayEventKind::click, MouseButton::left, ButtonState::up, anchor);
        break;
      }
      default: break;
    }
  }

  void send(TrayEventKind kind, MouseButton button, ButtonState state, POINT anchor) {
    TrayEvent event;
    event.kind = kind;
    event.button = button;
    event.state = state;
    // The icon's own corner where the shell tells it, else the point the
    // event came with.
    NOTIFYICONIDENTIFIER id{};
    id.cbSize = sizeof id;
    id.hWnd = hwnd_;
    id.uID = icon_id;
    RECT r{};
    if (SUCCEEDED(Shell_NotifyIconGetRect(&id, &r))) {
      event.x = r.left;
      event.y = r.top;
    } else {
      event.x = anchor.x;
      event.y = anchor.y;
    }
    if (spec_.on_icon) spec_.on_icon(event);
  }

  void show_menu(POINT at) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    for (std::size_t i = 0; i < spec_.menu.size(); ++i) {
      const auto& entry = spec_.menu[i];
      if (entry.kind == TrayMenuEntry::Kind::separator) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        continue;
      }
      UINT flags = MF_STRING;
      if (!entry.enabled) flags |= MF_GRAYED;
      // The mark's current state, which may have changed since the menu last opened.
      if (marks_[i] && marks_[i]->checked()) flags |= MF_CHECKED;
      // Command ids are 100 plus the position: the fourth entry is 103.
      AppendMenuW(menu, flags, first_menu_id + i, widen(entry.text).c_str());
    }
    // The menu closes when the user clicks elsewhere only if its owner is
    // the foreground window.
    SetForegroundWindow(hwnd_);
    // TPM_RETURNCMD makes TrackPopupMenu return the chosen id, or 0 when dismissed, and
    // TPM_NONOTIFY sends no WM_COMMAND. The menu sits above the point, to its left or right as the
    // system's drop alignment says.
    const UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON |
                       (GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN) | TPM_BOTTOMALIGN;
    const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, flags, at.x, at.y, 0, hwnd_, nullptr));
    // Gives the owner window a message after the menu closes, so a later menu opens and dismisses
    // properly.
    PostMessageW(hwnd_, WM_NULL, 0, 0);
    DestroyMenu(menu);
    // With three entries, a dismissed menu (0) fails the first test and 104 fails the second; the
    // first test also keeps the subtraction from wrapping.
    if (chosen < first_menu_id || chosen - first_menu_id >= spec_.menu.size()) return;
    const std::size_t i = chosen - first_menu_id;
    // The mark passed is null for entries that are not check entries.
    if (spec_.menu[i].on_choose) spec_.menu[i].on_choose(marks_[i]);
  }

  TrayIconSpec spec_;
  std::vector<std::shared_ptr<CheckMark>> marks_;  // by menu position; null but for check entries
  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  // Id of the registered TaskbarCreated message; 0 until install, or if registration failed.
  UINT taskbar_created_ = 0;
  // Tick count of the last keyboard selection that was turned into a click.
  ULONGLONG last_key_select_ = 0;
};

}  // namespace

Result<std::unique_ptr<NativeTray>> make_tray(TrayIconSpec spec) {
  // If install fails, the unique_ptr's destructor removes whatever it had made: icon handle,
  // window or notification icon.
  auto tray = std::make_unique<Win32Tray>(std::move(spec));
  if (auto r = tray->install(); !r) return tl::unexpected(r.error());
  return std::unique_ptr<NativeTray>(std::move(tray));
}

}  // namespace zarn::desktop::win32
