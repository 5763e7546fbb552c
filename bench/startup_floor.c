// The floor of this stack: a bare GTK window with a WebKitGTK view that loads
// an empty page, created hidden at 320x180 and shown at 320x200 once the load
// has finished, as the panel shows once its page has rendered.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  (void)view;
  if (event != WEBKIT_LOAD_FINISHED) return;
  gtk_window_resize(GTK_WINDOW(window), 320, 200);
  gtk_widget_show_all(GTK_WIDGET(window));
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 180);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_realize(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>Floor</title>", "about:blank");
  gtk_main();
  return 0;
}
