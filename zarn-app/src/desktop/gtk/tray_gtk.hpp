#pragma once
// The tray icon on GTK: a GtkStatusIcon (the XEmbed tray that X panels host).

#include <memory>

#include "desktop/toolkit.hpp"

namespace zarn::desktop::gtk {

Result<std::unique_ptr<NativeTray>> create_status_icon(TrayIconSpec spec);

}  // namespace zarn::desktop::gtk
