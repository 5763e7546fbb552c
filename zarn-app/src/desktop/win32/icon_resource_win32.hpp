#pragma once
// The application icon from the executable's resources.

#include "desktop/config/app_config.hpp"

namespace zarn::desktop::win32 {

// Icon group 32512 at the size the system uses for icons (SM_CXICON ×
// SM_CYICON; 32 for a size it reports as 0 or less), as RGBA.
Result<config::Image> load_icon_resource();

}  // namespace zarn::desktop::win32
