// The floor of this stack: a bare GTK window with a WebKitGTK view, tuned with
// the same settings as Zarn's web view, that loads a page (an empty one when
// no URI is given). It is created hidden at <width> x 180 and shown at
// <width> x <height> once the load has finished, as the panel shows once its
// page has rendered.
//
// Usage: floor [--no-focus] [--bridge <script>] <width> <height> [uri]
//   --no-focus: the window never takes the focus (it must not hide the panel
//   that runs beside it). The window sits at the top left, clear of the
//   panel's corner.
//   --bridge: a script run at the start of every document, before the page's
//   own (floor-bridge.js: a stand-in for the native side, so that the
//   panel's page renders what the panel shows).
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

#include "desktop/gtk/webview_settings_gtk.h"

static int width, height;

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // A size request, not a mere resize: like the panel, the floor may be
  // taller than the screen, where a resize would be cut to the screen.
  gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
  gtk_window_resize(GTK_WINDOW(window), width, height);
  gtk_widget_show_all(GTK_WIDGET(window));
}

int main(int argc, char** argv) {
  zarn_tune_environment();
  gtk_init(&argc, &argv);
  int arg = 1;
  gboolean focus = TRUE;
  const char* bridge = NULL;
  for (;;) {
    if (arg < argc && strcmp(argv[arg], "--no-focus") == 0) {
      focus = FALSE;
      arg++;
    } else if (arg + 1 < argc && strcmp(argv[arg], "--bridge") == 0) {
      bridge = argv[arg + 1];
      arg += 2;
    } else {
      break;
    }
  }
  if (argc - arg < 2) {
    g_printerr("usage: %s [--no-focus] [--bridge <script>] <width> <height> [uri]\n", argv[0]);
    return 2;
  }
  width = atoi(argv[arg]);
  height = atoi(argv[arg + 1]);
  const char* uri = arg + 2 < argc ? argv[arg + 2] : NULL;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), width, 180);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_accept_focus(GTK_WINDOW(window), focus);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), focus);
  gtk_window_move(GTK_WINDOW(window), 0, 0);  // away from the panel's corner

  WebKitMemoryPressureSettings* pressure = zarn_web_memory_pressure_settings();
  WebKitWebContext* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, NULL));
  webkit_memory_pressure_settings_free(pressure);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  zarn_tune_web_settings(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
  if (bridge) {
    gchar* source = NULL;
    GError* error = NULL;
    if (!g_file_get_contents(bridge, &source, NULL, &error)) {
      g_printerr("floor: %s\n", error->message);
      return 2;
    }
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)), script);
    webkit_user_script_unref(script);
    g_free(source);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_realize(window);
  if (uri)
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  else
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>Floor</title>", "about:blank");
  gtk_main();
  return 0;
}
