#pragma once
// The scripts the web view runs in the page before the page's own script:
// the bridge object, then the additions of the plug-in facilities login
// start, clipboard, URL-scheme links, tray-position service and updater.

#include <string>
#include <vector>

namespace zarn::desktop {

// The name of the script message handler the bridge posts to.
inline constexpr const char* bridge_handler = "zarn";

std::vector<std::string> bridge_scripts();

}  // namespace zarn::desktop
