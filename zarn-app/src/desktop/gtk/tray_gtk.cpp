#include "desktop/wx/tray_icon_wx.hpp"

#include <wx/wx.h>

#include "desktop/wx/rgba_image_wx.hpp"

namespace zarn::desktop::wx {

TrayIcon::TrayIcon(TrayIconSpec spec) : spec_(std::move(spec)), marks_(spec_.menu.size()) {
  for (std::size_t i = 0; i < spec_.menu.size(); ++i) {
    if (spec_.menu[i].kind != TrayMenuEntry::Kind::check) continue;
    marks_[i] = std::make_shared<CheckState>();
    marks_[i]->set_checked(spec_.menu[i].checked);
  }
  Bind(wxEVT_MENU, &TrayIcon::on_menu, this);
  // wxGTK reports one left click as a press and, when the press is left
  // unhandled, the activation (as a double click); no release ever comes.
  // The activation stands for the release.
  Bind(wxEVT_TASKBAR_LEFT_DOWN, [this](wxTaskBarIconEvent& e) {
    e.Skip();  // left unhandled, wxGTK goes on to report the activation
    send(TrayEventKind::click, MouseButton::left, ButtonState::down);
  });
  Bind(wxEVT_TASKBAR_LEFT_DCLICK, [this](wxTaskBarIconEvent&) { send(TrayEventKind::click, MouseButton::left, ButtonState::up); });
  Bind(wxEVT_TASKBAR_LEFT_UP, [this](wxTaskBarIconEvent&) { send(TrayEventKind::click, MouseButton::left, ButtonState::up); });
  Bind(wxEVT_TASKBAR_RIGHT_DOWN, [this](wxTaskBarIconEvent& e) {
    e.Skip();
    send(TrayEventKind::click, MouseButton::right, ButtonState::down);
  });
  Bind(wxEVT_TASKBAR_RIGHT_UP, [this](wxTaskBarIconEvent& e) {
    e.Skip();
    send(TrayEventKind::click, MouseButton::right, ButtonState::up);
  });
  Bind(wxEVT_TASKBAR_MOVE, [this](wxTaskBarIconEvent&) { send(TrayEventKind::move, MouseButton::left, ButtonState::up); });
}

Result<void> TrayIcon::install() {
  if (spec_.rgba.size() != std::size_t(spec_.width) * spec_.height * 4) return fail("the tray icon image has the wrong size");
  const wxImage image = rgba_image(spec_.rgba, spec_.width, spec_.height);
  if (!SetIcon(wxBitmapBundle(wxBitmap(image)), wxString::FromUTF8(spec_.tooltip)))
    return fail("the tray icon could not be created");
  return {};
}

wxMenu* TrayIcon::CreatePopupMenu() {
  auto* menu = new wxMenu;
  positions_.clear();
  int next = wxID_HIGHEST + 1;
  for (std::size_t i = 0; i < spec_.menu.size(); ++i) {
    const auto& entry = spec_.menu[i];
    if (entry.kind == TrayMenuEntry::Kind::separator) {
      menu->AppendSeparator();
      continue;
    }
    const int id = next++;
    positions_[id] = i;
    wxMenuItem* item = entry.kind == TrayMenuEntry::Kind::check
                           ? menu->AppendCheckItem(id, wxString::FromUTF8(entry.text))
                           : menu->Append(id, wxString::FromUTF8(entry.text));
    if (marks_[i]) item->Check(marks_[i]->checked());
    item->Enable(entry.enabled);
  }
  return menu;
}

void TrayIcon::on_menu(wxCommandEvent& event) {
  auto it = positions_.find(event.GetId());
  if (it == positions_.end()) return;
  const auto& entry = spec_.menu[it->second];
  if (entry.on_choose) entry.on_choose(marks_[it->second]);
}

void TrayIcon::send(TrayEventKind kind, MouseButton button, ButtonState state) {
  TrayEvent event;
  event.kind = kind;
  event.button = button;
  event.state = state;
  const wxPoint at = wxGetMousePosition();
  event.x = at.x;
  event.y = at.y;
  if (spec_.on_icon) spec_.on_icon(event);
}

}  // namespace zarn::desktop::wx
