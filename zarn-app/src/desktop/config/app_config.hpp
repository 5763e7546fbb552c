#pragma once
// The application's built-in configuration, fixed when the program is built,
// and the context built from it once at start-up.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/config/assets.hpp"
#include "desktop/config/permissions.hpp"
#include "desktop/updater/semver.hpp"
#include "zarn/error.hpp"

namespace zarn::desktop::config {

// One window the desktop layer creates when its event loop is ready. Sizes
// are logical pixels.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;
  std::string title;
  double width = 800, height = 600;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool maximizable = true, minimizable = true, closable = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  Csp csp;
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();  // facility key → section
};

struct PackageInfo {
  std::string name;
  updater::Version version;
};

struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  PermissionTables permissions;
  AssetProvider assets;
  std::vector<std::string> bridge_scripts;
  std::optional<Image> window_icon;
};

// Loads the application icon at the size the system uses for icons.
using IconLoader = std::function<Result<Image>()>;

AppConfig app_config();
// Builds the whole context; only the window icon can be missing, with a
// warning, when `load_icon` fails.
AppContext build_app_context(const AssetTables& page, const IconLoader& load_icon);

// The warning written when the window icon cannot be loaded.
inline constexpr const char* icon_warning = "failed to load the default window icon from the application icon resource: ";

}  // namespace zarn::desktop::config
