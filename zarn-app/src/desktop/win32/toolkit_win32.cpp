// The Win32 toolkit: the thread's message loop, posts through a
// message-only window, windows, the primary monitor, the tray icon and
// message boxes.
#include <windows.h>
#include <objbase.h>
#include <shellscalingapi.h>

#include <deque>
#include <mutex>

#include "desktop/toolkit.hpp"
#include "desktop/win32/tray_win32.hpp"
#include "desktop/win32/util_win32.hpp"
#include "desktop/win32/window_win32.hpp"

namespace zarn::desktop {

namespace win32 {

namespace {

constexpr const wchar_t* post_class = L"ZarnPost";
constexpr UINT wm_posted = WM_APP + 1;

class Win32Toolkit final : public Toolkit {
 public:
  Win32Toolkit() {
    // WebView2 and the shell's dialogs want a single-threaded apartment on
    // the UI thread.
    com_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    window_class(post_class, proc);
    poster_ = CreateWindowExW(0, post_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module(), this);
  }
  ~Win32Toolkit() override {
    if (poster_) DestroyWindow(poster_);
    if (com_) CoUninitialize();
  }

  int run(std::function<void()> started) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_front(std::move(started));
    }
    PostMessageW(poster_, wm_posted, 0, 0);
    MSG msg;
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return got < 0 ? 1 : static_cast<int>(msg.wParam);
  }

  void quit() override {
    post([] { PostQuitMessage(0); });
  }

  void post(std::function<void()> work) override {
    bool wake;
    {
      std::lock_guard lock(mutex_);
      wake = queue_.empty();
      queue_.push_back(std::move(work));
    }
    if (wake) PostMessageW(poster_, wm_posted, 0, 0);
  }

  Result<std::unique_ptr<NativeWindow>> create_window(const config::WindowConfig& config,
                                                      const std::optional<config::Image>& icon,
                                                      NativeWindowEvents events) override {
    auto window = Win32Window::create(config, icon, std::move(events));
    if (!window) return tl::unexpected(window.error());
    return std::unique_ptr<NativeWindow>(std::move(*window));
  }

  std::optional<Monitor> primary_monitor() override {
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!monitor || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
    const RECT& r = info.rcWork;
    return Monitor{r.left, r.top, static_cast<std::uint32_t>(r.right - r.left),
                   static_cast<std::uint32_t>(r.bottom - r.top), scale_of(primary_dpi())};
  }

  Result<std::unique_ptr<NativeTray>> create_tray(TrayIconSpec spec) override { return make_tray(std::move(spec)); }

  void alert(const std::string& title, const std::string& text) override {
    MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE)
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    if (msg == wm_posted) {
      if (auto* self = reinterpret_cast<Win32Toolkit*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) self->drain();
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  // Runs the queue until it is empty. Each piece is taken out before it
  // runs, so a modal loop inside one (a menu, a message box) that dispatches
  // the next wake-up runs the rest without running anything twice.
  void drain() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      if (work) work();
    }
  }

  HWND poster_ = nullptr;
  bool com_ = false;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace

}  // namespace win32

std::unique_ptr<Toolkit> make_toolkit(int, char**) { return std::make_unique<win32::Win32Toolkit>(); }

}  // namespace zarn::desktop
