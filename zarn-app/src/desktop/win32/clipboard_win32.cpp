// The clipboard facility on Win32: text as CF_UNICODETEXT.
#include <windows.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "desktop/application.hpp"
#include "desktop/win32/util_win32.hpp"

namespace zarn::desktop {

namespace {

constexpr const wchar_t* clipboard_class = L"ZarnClipboard";

class Win32Clipboard final : public Clipboard {
 public:
  Win32Clipboard() {
    // The clipboard's owner: SetClipboardData fails for a clipboard opened
    // without a window.
    win32::window_class(clipboard_class, DefWindowProcW);
    owner_ = CreateWindowExW(0, clipboard_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, win32::module(), nullptr);
  }
  ~Win32Clipboard() override {
    if (owner_) DestroyWindow(owner_);
  }

  Result<void> write_text(const std::string& text) override {
    const std::wstring wide = win32::widen(text);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
    if (!memory) return fail(Error::os(static_cast<int>(GetLastError())).context("the text could not be put on the clipboard"));
    std::memcpy(GlobalLock(memory), wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    if (!open()) {
      GlobalFree(memory);
      return fail("the clipboard could not be opened");
    }
    EmptyClipboard();
    const bool ok = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    const DWORD code = GetLastError();
    CloseClipboard();
    if (!ok) {
      GlobalFree(memory);
      return fail(Error::os(static_cast<int>(code)).context("the text could not be put on the clipboard"));
    }
    return {};  // the clipboard owns the memory now
  }

 private:
  // Another program may hold the clipboard for a moment.
  bool open() {
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (OpenClipboard(owner_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  HWND owner_ = nullptr;
};

}  // namespace

std::unique_ptr<Clipboard> make_clipboard() { return std::make_unique<Win32Clipboard>(); }

}  // namespace zarn::desktop
