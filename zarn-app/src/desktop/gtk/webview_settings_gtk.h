/* The WebKitGTK settings of Zarn's web views that decide what a view costs
 * at rest. Plain C, so that the benchmarks' bare WebKitGTK windows (bench/)
 * run with exactly these settings and stay a fair floor. */
#ifndef ZARN_DESKTOP_WEBVIEW_SETTINGS_GTK_H
#define ZARN_DESKTOP_WEBVIEW_SETTINGS_GTK_H

#include <stdlib.h>
#include <webkit2/webkit2.h>

/* Without a GPU the accelerated path composites in software (llvmpipe): for
 * a small panel of text it cost about three times the CPU and 90 MiB more
 * than drawing without compositing. The cache model and the page cache made
 * no measurable difference for a page served from memory that never
 * navigates: left as they are. */
static inline void zarn_tune_web_settings(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

/* What GTK and the web view's processes read from the environment, set
 * before GTK starts and before any other thread could read the environment.
 * - JavaScriptCore's just-in-time compilers cost the web process about
 *   2.5 MiB and two compiler threads for a page that runs a few small
 *   functions once a second: the interpreter does that as well.
 * - WebKit's DMA-BUF renderer sets up OpenGL in this process (eight llvmpipe
 *   threads without a GPU, about 3 MiB and 150 ms of start-up) even for a
 *   view drawn without compositing, which has no use for it.
 * - GDK's OpenGL support kept Mesa's GLX driver mapped in this process
 *   (0.5 MiB) for windows that never draw with OpenGL.
 * - WebKit's own allocator returns memory from a thread that wakes every few
 *   milliseconds while a page allocates at all: with a page that updates
 *   once a second that was a fifth of the panel's CPU. The C library's
 *   allocator costs nothing between updates. It also gives up the cage that
 *   keeps a hostile script's buffers apart, which a view that runs only its
 *   own built-in page, without the JIT, does not need.
 * An environment that already sets any of them keeps its own value. */
static const char* const zarn_environment[][2] = {
    {"JSC_useJIT", "0"},
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
    {"GDK_GL", "disable"},
    {"Malloc", "1"},
};

static inline void zarn_tune_environment(void) {
  for (size_t i = 0; i < sizeof zarn_environment / sizeof zarn_environment[0]; i++)
    setenv(zarn_environment[i][0], zarn_environment[i][1], 0);
}

/* WebKit measures each web process's memory every 30 s by reading all of
 * /proc/self/smaps (tens of milliseconds for a web process): with the panel
 * hidden that was most of what the web process cost. A panel page stays far
 * below WebKit's memory limits, so a slower watch loses nothing. Give the
 * result to the web context at construction ("memory-pressure-settings");
 * the caller frees it. */
static inline WebKitMemoryPressureSettings* zarn_web_memory_pressure_settings(void) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(settings, 300.0);
  return settings;
}

#endif
