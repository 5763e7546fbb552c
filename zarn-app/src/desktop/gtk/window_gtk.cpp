/*
 * A GTK top-level window behind the native window seam. The constructor applies the config in
 * logical pixels and connects the window's signals; the size and place methods convert between the
 * caller's physical pixels and GTK's logical ones by the widget's scale factor; the handlers turn
 * configure, focus, delete and destroy into window events. When GTK destroys the window,
 * on_destroy sets window_ to null, every method checks it first, and the destructor destroys the
 * window only while it still exists.
 */
#include "desktop/gtk/window_gtk.hpp"

#include <algorithm>
#include <cmath>

#include "desktop/gtk/icon_gtk.hpp"

namespace zarn::desktop::gtk {

namespace {

// Rounds to the nearest whole pixel and never gives less than 1: 799.6 gives 800, while 0.3 or a
// negative size gives 1.
int logical_pixels(double v) { return std::max(1, static_cast<int>(std::lround(v))); }

// Logical to physical: 801 at scale 2 gives 1602, and 0.5 at scale 1.5 rounds 0.75 to 1. A
// negative product is clamped to 0 before the unsigned cast. The 0L matches the long that lround
// returns.
std::uint32_t physical_extent(int logical, double scale) {
  return static_cast<std::uint32_t>(std::max(0L, std::lround(logical * scale)));
}

}  // namespace

GtkNativeWindow::GtkNativeWindow(const config::WindowConfig& config, const std::optional<config::Image>& icon,
                                 NativeWindowEvents events)
    : resizable_(config.resizable), events_(std::move(events)) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  const int width = logical_pixels(config.width), height = logical_pixels(config.height);
  gtk_window_set_default_size(window_, width, height);
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_resizable(window_, config.resizable);
  // A window the user cannot resize takes exactly its size request.
  if (!config.resizable) gtk_widget_set_size_request(GTK_WIDGET(window_), width, height);
  gtk_window_set_deletable(window_, config.closable);
  gtk_window_set_keep_above(window_, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, config.skip_taskbar);
  if (icon) {
    // If the byte count is not width * height * 4, there is no pixbuf and no icon is set.
    if (GdkPixbuf* pixbuf = pixbuf_from_rgba(icon->rgba, icon->width, icon->height)) {
      gtk_window_set_icon(window_, pixbuf);
      g_object_unref(pixbuf);
    }
  }
  // Each handler gets this as its data, and the destructor and on_destroy disconnect by that same
  // data.
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  if (config.visible) show();
}

GtkNativeWindow::~GtkNativeWindow() {
  // A null window_ means GTK has already destroyed the window. Disconnecting before
  // gtk_widget_destroy keeps on_destroy, and so on_destroyed, from running inside the destructor.
  if (!window_) return;
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
}

void GtkNativeWindow::show() {
  if (window_) gtk_widget_show(GTK_WIDGET(window_));
}

void GtkNativeWindow::hide() {
  if (window_) gtk_widget_hide(GTK_WIDGET(window_));
}

bool GtkNativeWindow::shown() const { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }

void GtkNativeWindow::present() {
  if (window_) gtk_window_present(window_);
}

bool GtkNativeWindow::is_active() const { return window_ && gtk_window_is_active(window_); }

double GtkNativeWindow::scale_factor() const {
  return window_ ? static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_))) : 1.0;
}

PhysicalSize GtkNativeWindow::outer_size() const {
  if (!window_) return {};
  const double s = scale_factor();
  // With the window manager's frame when there is one.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  // Frame extents are asked only of a mapped, decorated window; otherwise the result is the inner
  // size.
  if (gdk && gtk_window_get_decorated(window_) && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return {physical_extent(frame.width, s), physical_extent(frame.height, s)};
  }
  return inner_size();
}

PhysicalSize GtkNativeWindow::inner_size() const {
  if (!window_) return {};
  int width = 0, height = 0;
  // The size it has, or the one it will be shown at. Hidden, GTK goes on
  // reporting a size request it has not laid out again, which is the old
  // size when the window was asked to shrink.
  if (asked_width_ > 0 && !gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    width = asked_width_;
    height = asked_height_;
  } else {
    gtk_window_get_size(window_, &width, &height);
  }
  const double s = scale_factor();
  return {physical_extent(width, s), physical_extent(height, s)};
}

void GtkNativeWindow::set_position(std::int32_t x, std::int32_t y) {
  if (!window_) return;
  const double s = scale_factor();
  // Physical to logical: x = 1601 at scale 2 gives lround(800.5) = 801.
  const int lx = static_cast<int>(std::lround(x / s)), ly = static_cast<int>(std::lround(y / s));
  gtk_window_move(window_, lx, ly);
  // Hidden, GTK keeps the place for the next map, yet at times maps it at the
  // old place first: the window system is told now.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk && !gtk_widget_get_mapped(GTK_WIDGET(window_))) gdk_window_move(gdk, lx, ly);
}

void GtkNativeWindow::set_size(double width, double height) {
  if (!window_) return;
  const int w = logical_pixels(width), h = logical_pixels(height);
  // Kept for inner_size, which reports this size while the window is unmapped.
  asked_width_ = w;
  asked_height_ = h;
  // A window that cannot be resized takes its size request, so the request must follow each new
  // size.
  if (!resizable_) gtk_widget_set_size_request(GTK_WIDGET(window_), w, h);
  gtk_window_resize(window_, w, h);
  // Hidden, GTK would map it at its old size and resize it in sight: the
  // window system is told now.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk && !gtk_widget_get_mapped(GTK_WIDGET(window_))) gdk_window_resize(gdk, w, h);
}

void GtkNativeWindow::close() {
  if (window_) gtk_window_close(window_);
}

void GtkNativeWindow::send(WindowEventKind kind) {
  WindowEvent event{kind, {}};
  if (events_.on_event) events_.on_event(event);
}

gboolean GtkNativeWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  // Events are raised only on change. A configure that repeats the last place and size sends
  // nothing; one that changes both sends resized before moved.
  const bool resized = event->width != self->width_ || event->height != self->height_;
  const bool moved = event->x != self->x_ || event->y != self->y_;
  self->x_ = event->x;
  self->y_ = event->y;
  self->width_ = event->width;
  self->height_ = event->height;
  if (resized) self->send(WindowEventKind::resized);
  if (moved) self->send(WindowEventKind::moved);
  return FALSE;
}

gboolean GtkNativeWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkNativeWindow*>(data)->send(WindowEventKind::focus_gained);
  return FALSE;
}

gboolean GtkNativeWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkNativeWindow*>(data)->send(WindowEventKind::focus_lost);
  return FALSE;
}

gboolean GtkNativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  bool keep = false;
  // A listener keeps the window open by calling the event's callback during on_event. It writes a
  // local variable, so it is good only for the length of that call.
  WindowEvent event{WindowEventKind::close_requested, [&keep] { keep = true; }};
  if (self->events_.on_event) self->events_.on_event(event);
  return keep ? TRUE : FALSE;  // FALSE: GTK destroys the window
}

void GtkNativeWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  g_signal_handlers_disconnect_by_data(self->window_, self);
  // From here on, every method does nothing and the destructor skips gtk_widget_destroy.
  // on_destroyed is called last, once that state is set.
  self->window_ = nullptr;
  if (self->events_.on_destroyed) self->events_.on_destroyed();
}

}  // namespace zarn::desktop::gtk
