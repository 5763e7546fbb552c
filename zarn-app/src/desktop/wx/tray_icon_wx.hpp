#pragma once
// A tray icon with its menu, on wxTaskBarIcon. Each check entry of the menu
// keeps its own state, which the menu shows each time it opens.

#include <wx/menu.h>
#include <wx/taskbar.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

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
  TrayIcon(TrayIconSpec spec, TrayPosition& position);

  Result<void> install();

 protected:
  wxMenu* CreatePopupMenu() override;

 private:
  void on_menu(wxCommandEvent& event);
  void send(TrayEventKind kind, MouseButton button, ButtonState state);

  TrayIconSpec spec_;
  TrayPosition& position_;
  std::map<std::string, std::shared_ptr<CheckState>> checks_;
  std::shared_ptr<CheckEntry> login_;
  std::map<int, std::string> ids_;
};

}  // namespace zarn::desktop::wx
