#include "desktop/app_window.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "zarn/control/folders.hpp"

namespace zarn::desktop {

namespace {

tl::unexpected<Error> gone() { return fail("the window no longer exists"); }

}  // namespace

double capped_window_extent(double logical, double scale) {
  if (!(scale > 0)) scale = 1.0;
  return std::min(logical, std::floor(max_window_extent / scale));
}

AppWindow::AppWindow(WindowHost& host, const config::WindowConfig& config)
    : host_(host), label_(config.label), url_(config.url) {}

Result<std::shared_ptr<AppWindow>> AppWindow::create(WindowHost& host, const config::WindowConfig& config) {
  std::shared_ptr<AppWindow> self(new AppWindow(host, config));
  AppWindow* w = self.get();
  NativeWindowEvents events;
  events.on_event = [w](WindowEvent& event) { w->host_.window_event(*w, event); };
  events.on_destroyed = [w] { w->alive_ = false; };
  auto native = host.toolkit().create_window(config, host.context().window_icon, std::move(events));
  if (!native) return tl::unexpected(native.error().context("creating the " + config.label + " window"));
  self->native_ = std::move(*native);

  WebViewOptions options;
  options.host = self->native_->handle();
  options.data_dir = control::data_dir();
  options.document_start_scripts = host.context().bridge_scripts;
  options.serve = [&host](const std::string& path) { return host.context().assets.get(path); };
  options.on_message = [w](bool own, const nlohmann::json& msg, std::function<void(bool, nlohmann::ordered_json)> answer) {
    w->host_.message(*w, own, msg, std::move(answer));
  };
  options.on_load = [w](PageLoadStage stage) { w->host_.page_load(*w, stage); };
  options.on_ready = [w](Result<void> ready) { w->host_.view_ready(std::move(ready)); };
  self->view_ = host.make_view(std::move(options));
  return self;
}

AppWindow::~AppWindow() {
  view_.reset();
  native_.reset();
}

void AppWindow::load() {
  if (alive_) view_->load(app_url(url_));
}

Result<void> AppWindow::show() {
  if (!alive_) return gone();
  if (showing_) return {};
  if (native_->shown()) {
    native_->show();
    return {};
  }
  // The page gets what it missed while hidden before the window maps, so its
  // first frame on screen already shows it. Its handlers ask for the size
  // that takes: the window maps once the page has answered, placed for that
  // size, rather than at the old size and place to be moved and resized in
  // sight a moment later.
  size_asked_at_ = native_->outer_size();
  if (!host_.release_held(*this)) {
    native_->show();
    return {};
  }
  showing_ = host_.await_page(*this);
  return {};
}

void AppWindow::page_answered(std::uint64_t token) {
  if (!alive_ || token == 0 || token != showing_) return;
  showing_ = 0;
  // A hidden window need not report a new size until it maps: its owner
  // places it for that size now.
  const PhysicalSize size = native_->outer_size();
  if (size.width != size_asked_at_.width || size.height != size_asked_at_.height) {
    WindowEvent resized{WindowEventKind::resized, {}};
    host_.window_event(*this, resized);
  }
  if (!alive_) return;
  native_->show();
  if (std::exchange(focus_when_shown_, false)) {
    native_->present();
    view_->focus();
  }
}

Result<void> AppWindow::hide() {
  if (!alive_) return gone();
  showing_ = 0;
  focus_when_shown_ = false;
  native_->hide();
  host_.window_hidden();
  return {};
}

Result<void> AppWindow::set_focus() {
  if (!alive_) return gone();
  // Raising it would map it before the page has answered.
  if (showing_) {
    focus_when_shown_ = true;
    return {};
  }
  native_->present();
  view_->focus();
  return {};
}

Result<bool> AppWindow::is_visible() {
  if (!alive_) return gone();
  return shown();
}

Result<PhysicalSize> AppWindow::outer_size() {
  if (!alive_) return gone();
  return native_->outer_size();
}

Result<std::optional<Monitor>> AppWindow::primary_monitor() { return host_.toolkit().primary_monitor(); }

Result<void> AppWindow::set_position(std::int32_t x, std::int32_t y) {
  if (!alive_) return gone();
  native_->set_position(x, y);
  return {};
}

double AppWindow::scale_factor() { return alive_ ? native_->scale_factor() : 1.0; }

Result<PhysicalSize> AppWindow::inner_size() {
  if (!alive_) return gone();
  return native_->inner_size();
}

Result<bool> AppWindow::is_focused() {
  if (!alive_) return gone();
  return native_->is_active();
}

Result<void> AppWindow::set_size(double width, double height) {
  if (!alive_) return gone();
  // A page listing hundreds of streams asks for more than a window can be:
  // it gets the tallest window there is, placed like any panel taller than
  // the work area (its top at the work area's top).
  const double scale = native_->scale_factor();
  native_->set_size(capped_window_extent(width, scale), capped_window_extent(height, scale));
  return {};
}

Result<void> AppWindow::close() {
  if (!alive_) return gone();
  native_->close();
  return {};
}

}  // namespace zarn::desktop
