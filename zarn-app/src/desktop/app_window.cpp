#include "desktop/wx/window_wx.hpp"

#include <wx/wx.h>
#include <wx/display.h>
#include <wx/nativewin.h>

#include <gtk/gtk.h>

#include <cmath>

#include "desktop/wx/desktop_app.hpp"
#include "desktop/wx/rgba_image_wx.hpp"
#include "zarn/control/folders.hpp"

namespace zarn::desktop::wx {

namespace {

std::int32_t to_physical(double logical, double scale) { return static_cast<std::int32_t>(std::lround(logical * scale)); }
int to_logical(std::int32_t physical, double scale) { return static_cast<int>(std::lround(physical / scale)); }

// GTK lays out nothing in a frame that was never shown, and a web view that
// was never given a size lays its page out at no width at all: a page that
// measures itself while the frame is still hidden (a login start, a slow
// first start) would measure its text wrapped word by word. So the view gets
// the frame's client size before its page loads.
void give_view_its_size(GtkWidget* view, const wxSize& size) {
  GtkRequisition minimum;
  gtk_widget_get_preferred_size(view, &minimum, nullptr);
  GtkAllocation area{0, 0, size.x, size.y};
  gtk_widget_size_allocate(view, &area);
}

tl::unexpected<Error> gone() { return fail("the window no longer exists"); }

long frame_style(const config::WindowConfig& c) {
  long style = c.decorations ? wxDEFAULT_FRAME_STYLE : wxBORDER_NONE;
  if (!c.resizable) style &= ~(wxRESIZE_BORDER | wxMAXIMIZE_BOX);
  if (!c.maximizable) style &= ~wxMAXIMIZE_BOX;
  if (!c.minimizable) style &= ~wxMINIMIZE_BOX;
  if (!c.closable) style &= ~wxCLOSE_BOX;
  if (c.always_on_top) style |= wxSTAY_ON_TOP;
  if (c.skip_taskbar) style |= wxFRAME_NO_TASKBAR;
  return style;
}

}  // namespace

WxWindow::WxWindow(DesktopApp& app, const config::WindowConfig& config) : app_(app), label_(config.label) {
  frame_ = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(config.title), wxDefaultPosition,
                       wxSize(static_cast<int>(config.width), static_cast<int>(config.height)), frame_style(config));
  if (const auto& icon = app.context().window_icon; icon && !icon->rgba.empty()) {
    wxIcon wx_icon;
    wx_icon.CopyFromBitmap(wxBitmap(rgba_image(icon->rgba, icon->width, icon->height)));
    frame_->SetIcon(wx_icon);
  }

  WebViewOptions options;
  options.data_dir = control::data_dir();
  options.document_start_scripts = app.context().bridge_scripts;
  options.serve = [&app](const std::string& path) { return app.context().assets.get(path); };
  options.on_message = [this](bool own, const nlohmann::json& msg, std::function<void(bool, nlohmann::ordered_json)> answer) {
    app_.message(*this, own, msg, std::move(answer));
  };
  options.on_load = [this](PageLoadStage stage) { app_.page_load(*this, stage); };
  view_ = WebView::create(std::move(options));

  auto* widget = static_cast<GtkWidget*>(view_->widget());
  gtk_widget_show(widget);
  auto* native = new wxNativeWindow(frame_, wxID_ANY, widget);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(native, 1, wxEXPAND);
  frame_->SetSizer(sizer);
  frame_->SetSize(wxSize(static_cast<int>(config.width), static_cast<int>(config.height)));
  give_view_its_size(widget, frame_->GetClientSize());

  frame_->Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& e) {
    e.Skip();
    WindowEvent event{e.GetActive() ? WindowEventKind::focus_gained : WindowEventKind::focus_lost, {}};
    window_event(event);
  });
  frame_->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    bool keep = false;
    WindowEvent event{WindowEventKind::close_requested, [&keep] { keep = true; }};
    window_event(event);
    if (keep && e.CanVeto()) {
      e.Veto();
      return;
    }
    frame_->Destroy();
  });
  frame_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    WindowEvent event{WindowEventKind::resized, {}};
    window_event(event);
  });
  frame_->Bind(wxEVT_MOVE, [this](wxMoveEvent& e) {
    e.Skip();
    WindowEvent event{WindowEventKind::moved, {}};
    window_event(event);
  });
  frame_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
    e.Skip();
    if (e.GetEventObject() == frame_) frame_ = nullptr;
  });
  if (config.visible) frame_->Show(true);
}

WxWindow::~WxWindow() = default;

Result<void> WxWindow::show() {
  if (!frame_) return gone();
  // The page gets what it missed while hidden before the window maps, so its
  // first frame on screen already shows it.
  if (!frame_->IsShown()) app_.release_held(*this);
  frame_->Show(true);
  return {};
}

Result<void> WxWindow::hide() {
  if (!frame_) return gone();
  frame_->Show(false);
  app_.window_hidden();
  return {};
}

Result<void> WxWindow::set_focus() {
  if (!frame_) return gone();
  frame_->Raise();
  gtk_window_present(GTK_WINDOW(frame_->GetHandle()));
  view_->focus();
  return {};
}

bool WxWindow::shown() const { return frame_ && frame_->IsShown(); }

Result<bool> WxWindow::is_visible() {
  if (!frame_) return gone();
  return frame_->IsShown();
}

Result<PhysicalSize> WxWindow::outer_size() {
  if (!frame_) return gone();
  return physical(frame_->GetSize());
}

Result<std::optional<Monitor>> WxWindow::primary_monitor() {
  for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) {
    wxDisplay display(i);
    if (!display.IsPrimary()) continue;
    const wxRect area = display.GetClientArea();
    const double s = display.GetScaleFactor();
    return Monitor{to_physical(area.x, s), to_physical(area.y, s), static_cast<std::uint32_t>(to_physical(area.width, s)),
                   static_cast<std::uint32_t>(to_physical(area.height, s)), s};
  }
  return std::optional<Monitor>{};
}

Result<void> WxWindow::set_position(std::int32_t x, std::int32_t y) {
  if (!frame_) return gone();
  const double s = scale_factor();
  frame_->Move(to_logical(x, s), to_logical(y, s));
  return {};
}

double WxWindow::scale_factor() { return frame_ ? frame_->GetContentScaleFactor() : 1.0; }

Result<PhysicalSize> WxWindow::inner_size() {
  if (!frame_) return gone();
  return physical(frame_->GetClientSize());
}

Result<bool> WxWindow::is_focused() {
  if (!frame_) return gone();
  return frame_->IsActive();
}

Result<void> WxWindow::set_size(double width, double height) {
  if (!frame_) return gone();
  frame_->SetSize(wxSize(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height))));
  return {};
}

Result<void> WxWindow::close() {
  if (!frame_) return gone();
  frame_->Close(false);
  return {};
}

PhysicalSize WxWindow::physical(const wxSize& size) {
  const double s = scale_factor();
  return {static_cast<std::uint32_t>(std::max(0, to_physical(size.x, s))),
          static_cast<std::uint32_t>(std::max(0, to_physical(size.y, s)))};
}

void WxWindow::window_event(WindowEvent& event) { app_.window_event(*this, event); }

}  // namespace zarn::desktop::wx
