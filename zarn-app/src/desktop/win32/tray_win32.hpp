#pragma once
// The tray icon on Shell_NotifyIconW (NOTIFYICON_VERSION_4), with its menu
// through TrackPopupMenu.

#include "desktop/toolkit.hpp"

namespace zarn::desktop::win32 {

Result<std::unique_ptr<NativeTray>> make_tray(TrayIconSpec spec);

}  // namespace zarn::desktop::win32
