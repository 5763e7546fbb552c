#pragma once
// A tray icon with its menu, on wxTaskBarIcon. Each check entry of the menu
// keeps its own mark, which the menu shows each time it opens; a choice runs
// the chosen entry's handler with that mark.

#include <wx/menu.h>
#include <wx/taskbar.h>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "desktop/app.hpp"

namespace zarn::desktop::wx {

class CheckState final : public CheckEntry {
 public:
  Result<void> set_checked(bool checked) override {
    checked_ = checked;
    return {};
  }
  bool checked() const { return checked_; }

 private:
  std::atomic<bool> checked_{false};
};

class TrayIcon final : public wxTaskBarIcon {
 public:
  explicit TrayIcon(TrayIconSpec spec);

  Result<void> install();

 protected:
  wxMenu* CreatePopupMenu() override;

 private:
  void on_menu(wxCommandEvent& event);
  void send(TrayEventKind kind, MouseButton button, ButtonState state);

  TrayIconSpec spec_;
  std::vector<std::shared_ptr<CheckState>> marks_;  // by menu position; null but for check entries
  std::map<int, std::size_t> positions_;            // menu item id → menu position
};

}  // namespace zarn::desktop::wx
