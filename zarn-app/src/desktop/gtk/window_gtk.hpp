#pragma once
// A top-level GtkWindow behind the toolkit seam. GTK sizes and places
// windows in logical pixels; the seam's positions and reported sizes are
// physical, so they are converted here with the window's scale factor.

#include <gtk/gtk.h>

#include <optional>

#include "desktop/toolkit.hpp"

namespace zarn::desktop::gtk {

class GtkNativeWindow final : public NativeWindow {
 public:
  GtkNativeWindow(const config::WindowConfig& config, const std::optional<config::Image>& icon,
                  NativeWindowEvents events);
  ~GtkNativeWindow() override;

  void* handle() override { return window_; }
  void show() override;
  void hide() override;
  bool shown() const override;
  void present() override;
  bool is_active() const override;
  double scale_factor() const override;
  PhysicalSize outer_size() const override;
  PhysicalSize inner_size() const override;
  void set_position(std::int32_t x, std::int32_t y) override;
  void set_size(double width, double height) override;
  void close() override;

 private:
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  void send(WindowEventKind kind);

  GtkWindow* window_ = nullptr;  // null once destroyed
  bool resizable_ = true;
  NativeWindowEvents events_;
  // The last size and place a configure event reported (logical px).
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  // The size last asked for (logical px; 0: none yet).
  int asked_width_ = 0, asked_height_ = 0;
};

}  // namespace zarn::desktop::gtk
