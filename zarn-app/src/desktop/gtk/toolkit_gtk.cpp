// The toolkit seam on GTK 3: GTK's main loop on the default main context,
// posts as sources of that context, the primary monitor from GDK.
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "desktop/gtk/tray_gtk.hpp"
#include "desktop/gtk/window_gtk.hpp"
#include "desktop/toolkit.hpp"
#include "zarn/log.hpp"

namespace zarn::desktop {

namespace {

using Work = std::function<void()>;

gboolean run_work(gpointer data) {
  (*static_cast<Work*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_work(gpointer data) { delete static_cast<Work*>(data); }

class GtkToolkit final : public Toolkit {
 public:
  explicit GtkToolkit(std::string program) : program_(std::move(program)) {}

  int run(std::function<void()> started) override {
    // The display is opened only now: a launch that hands over to the
    // running instance never needs it (and must not wait for it).
    if (!program_.empty()) g_set_prgname(program_.c_str());
    // The command line belongs to the application: GTK reads none of it.
    if (!gtk_init_check(nullptr, nullptr)) {
      log::error("cannot open the display");
      return 1;
    }
    loop_ = g_main_loop_new(nullptr, FALSE);
    post(std::move(started));
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    return 0;
  }

  void quit() override {
    post([this] {
      if (loop_) g_main_loop_quit(loop_);
    });
  }

  // A source of the default context: it runs on the loop's thread, after
  // the sources of the same priority that came before it, never inline.
  void post(std::function<void()> work) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_work, new Work(std::move(work)), delete_work);
  }

  Result<std::unique_ptr<NativeWindow>> create_window(const config::WindowConfig& config,
                                                      const std::optional<config::Image>& icon,
                                                      NativeWindowEvents events) override {
    return std::make_unique<gtk::GtkNativeWindow>(config, icon, std::move(events));
  }

  std::optional<Monitor> primary_monitor() override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    const int s = gdk_monitor_get_scale_factor(monitor);
    return Monitor{area.x * s, area.y * s, static_cast<std::uint32_t>(std::max(0, area.width * s)),
                   static_cast<std::uint32_t>(std::max(0, area.height * s)), static_cast<double>(s)};
  }

  Result<std::unique_ptr<NativeTray>> create_tray(TrayIconSpec spec) override {
    return gtk::create_status_icon(std::move(spec));
  }

  // The log on standard error, which the caller has written, is where a
  // Linux user of this build looks.
  void alert(const std::string&, const std::string&) override {}

 private:
  std::string program_;
  GMainLoop* loop_ = nullptr;
};

}  // namespace

std::unique_ptr<Toolkit> make_toolkit(int argc, char** argv) {
  std::string program;
  if (argc > 0 && argv[0]) program = std::filesystem::path(argv[0]).filename().string();
  return std::make_unique<GtkToolkit>(std::move(program));
}

}  // namespace zarn::desktop
