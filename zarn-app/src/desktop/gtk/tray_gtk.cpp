// The tray icon with its menu on GtkStatusIcon. GTK 3 marks the status icon
// and gtk_menu_popup deprecated, but on X the status icon is what the panels'
// XEmbed trays host, and nothing replaces it there: the warnings are silenced
// for this file alone.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "desktop/check_mark.hpp"
#include "desktop/gtk/icon_gtk.hpp"
#include "desktop/gtk/tray_gtk.hpp"

namespace zarn::desktop::gtk {

namespace {

constexpr const char* entry_key = "zarn-menu-entry";

class StatusIcon final : public NativeTray {
 public:
  explicit StatusIcon(TrayIconSpec spec) : spec_(std::move(spec)), marks_(spec_.menu.size()) {
    for (std::size_t i = 0; i < spec_.menu.size(); ++i)
      if (spec_.menu[i].kind == TrayMenuEntry::Kind::check) marks_[i] = std::make_shared<CheckMark>(spec_.menu[i].checked);
  }

  ~StatusIcon() override {
    drop_menu();
    if (icon_) {
      g_signal_handlers_disconnect_by_data(icon_, this);
      gtk_status_icon_set_visible(icon_, FALSE);
      g_object_unref(icon_);
    }
  }

  Result<void> install() {
    GdkPixbuf* pixbuf = pixbuf_from_rgba(spec_.rgba, spec_.width, spec_.height);
    if (!pixbuf) return fail("the tray icon image has the wrong size");
    icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    if (!icon_) return fail("the tray icon could not be created");
    gtk_status_icon_set_tooltip_text(icon_, spec_.tooltip.c_str());
    gtk_status_icon_set_title(icon_, spec_.tooltip.c_str());
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_release), this);
    // Reached from the keyboard only: the mouse's presses are taken above.
    g_signal_connect(icon_, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup_menu), this);
    gtk_status_icon_set_visible(icon_, TRUE);
    return {};
  }

 private:
  // Every press, taken here: GTK would otherwise activate the icon or open
  // its menu at the press, where a button held down must do nothing yet.
  static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    if (event->type != GDK_BUTTON_PRESS) return TRUE;
    static_cast<StatusIcon*>(data)->send_button(event->button, ButtonState::down);
    return TRUE;
  }

  // A click acts at the release: the left one reaches the shell, the right
  // one opens the menu, which then stays open for a choice.
  static gboolean on_release(GtkStatusIcon* icon, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<StatusIcon*>(data);
    self->send_button(event->button, ButtonState::up);
    if (event->button == 3) self->open_menu(icon, event->button, event->time);
    return TRUE;
  }

  // The keyboard's activation of the icon counts as a left click.
  static void on_activate(GtkStatusIcon*, gpointer data) {
    static_cast<StatusIcon*>(data)->send(MouseButton::left, ButtonState::up);
  }

  static void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
    static_cast<StatusIcon*>(data)->open_menu(icon, button, time);
  }

  void send_button(guint button, ButtonState state) {
    if (button == 1) send(MouseButton::left, state);
    if (button == 2) send(MouseButton::middle, state);
    if (button == 3) send(MouseButton::right, state);
  }

  void open_menu(GtkStatusIcon* icon, guint button, guint time) {
    GtkMenu* menu = build_menu();
    gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
  }

  // The menu anew at each opening, so that each check entry shows its mark.
  GtkMenu* build_menu() {
    drop_menu();
    menu_ = GTK_MENU(gtk_menu_new());
    g_object_ref_sink(menu_);
    for (std::size_t i = 0; i < spec_.menu.size(); ++i) {
      const auto& entry = spec_.menu[i];
      GtkWidget* item = nullptr;
      switch (entry.kind) {
        case TrayMenuEntry::Kind::separator:
          item = gtk_separator_menu_item_new();
          break;
        case TrayMenuEntry::Kind::check:
          item = gtk_check_menu_item_new_with_label(entry.text.c_str());
          // Set before the handler is connected: setting it activates the item.
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), marks_[i]->checked());
          break;
        case TrayMenuEntry::Kind::plain:
          item = gtk_menu_item_new_with_label(entry.text.c_str());
          break;
      }
      if (entry.kind != TrayMenuEntry::Kind::separator) {
        gtk_widget_set_sensitive(item, entry.enabled);
        g_object_set_data(G_OBJECT(item), entry_key, GSIZE_TO_POINTER(i));
        g_signal_connect(item, "activate", G_CALLBACK(on_item), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
    gtk_widget_show_all(GTK_WIDGET(menu_));
    return menu_;
  }

  void drop_menu() {
    if (!menu_) return;
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
    menu_ = nullptr;
  }

  static void on_item(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<StatusIcon*>(data);
    const auto i = static_cast<std::size_t>(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), entry_key)));
    if (i >= self->spec_.menu.size()) return;
    const auto& entry = self->spec_.menu[i];
    if (entry.on_choose) entry.on_choose(self->marks_[i]);
  }

  void send(MouseButton button, ButtonState state) {
    TrayEvent event;
    event.kind = TrayEventKind::click;
    event.button = button;
    event.state = state;
    GdkScreen* screen = nullptr;
    GdkRectangle area{};
    if (gtk_status_icon_get_geometry(icon_, &screen, &area, nullptr) && screen) {
      GdkMonitor* monitor = gdk_display_get_monitor_at_point(gdk_screen_get_display(screen), area.x, area.y);
      const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
      event.x = area.x * scale;
      event.y = area.y * scale;
    }
    if (spec_.on_icon) spec_.on_icon(event);
  }

  TrayIconSpec spec_;
  std::vector<std::shared_ptr<CheckMark>> marks_;  // by menu position; null but for check entries
  GtkStatusIcon* icon_ = nullptr;
  GtkMenu* menu_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<NativeTray>> create_status_icon(TrayIconSpec spec) {
  auto icon = std::make_unique<StatusIcon>(std::move(spec));
  if (auto r = icon->install(); !r) return tl::unexpected(r.error());
  return std::unique_ptr<NativeTray>(std::move(icon));
}

}  // namespace zarn::desktop::gtk
