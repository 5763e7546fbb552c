/* The WebKitGTK settings of Zarn's web views that decide what a view costs
 * at rest. Plain C, so that the benchmarks' bare WebKitGTK windows (bench/)
 * run with exactly these settings and stay a fair floor. */
#ifndef ZARN_DESKTOP_WEBVIEW_SETTINGS_GTK_H
#define ZARN_DESKTOP_WEBVIEW_SETTINGS_GTK_H

#include <webkit2/webkit2.h>

static inline void zarn_tune_web_context(WebKitWebContext* context) { (void)context; }

static inline void zarn_tune_web_settings(WebKitSettings* settings) { (void)settings; }

#endif
