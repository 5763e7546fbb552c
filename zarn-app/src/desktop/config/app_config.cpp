/*
 * Fills the built-in AppConfig and builds the AppContext from it once. The version must parse or
 * start-up throws, the icon may be missing, and the permission tables, asset provider and bridge
 * scripts are built from fixed inputs.
 */
#include "desktop/config/app_config.hpp"

#include <stdexcept>

#include "desktop/bridge_scripts.hpp"
#include "zarn/log.hpp"
#include "zarn/version.hpp"

#ifndef ZARN_UPDATER_ENDPOINT
#define ZARN_UPDATER_ENDPOINT "https://updates.zarn.invalid/download/latest.json"
#endif
#ifndef ZARN_UPDATER_PUBKEY
#error "the updater's public key is set by the zarn_updater target"
#endif

namespace zarn::desktop::config {

AppConfig app_config() {
  AppConfig c;
  c.product_name = "Zarn";
  c.version = ZARN_VERSION_TEXT;
  c.identifier = "com.vantolquesmire.zarn";

  WindowConfig panel;
  panel.label = "panel";
  panel.create = true;
  panel.url = "index.html";
  panel.title = "Zarn";
  panel.width = 320;
  panel.height = 180;
  // The panel starts hidden and without decorations, so it appears only when the application shows
  // it.
  panel.visible = false;
  panel.decorations = false;
  panel.resizable = false;
  panel.always_on_top = true;
  panel.skip_taskbar = true;
  c.windows.push_back(panel);

  // Scripts and styles come only from the app's own origin; connect-src allows just the two IPC
  // endpoints the web views use.
  c.csp = {
      {"default-src", {"'self'"}},
      {"style-src", {"'self'"}},
      {"connect-src", {"ipc:", "http://ipc.localhost"}},
  };
  c.plugins["deep-link"] = {{"desktop", {{"schemes", {"zarn"}}}}};
  c.plugins["updater"] = {{"endpoints", {ZARN_UPDATER_ENDPOINT}}, {"pubkey", ZARN_UPDATER_PUBKEY}};
  return c;
}

AppContext build_app_context(const AssetTables& page, const IconLoader& load_icon) {
  AppConfig config = app_config();

  std::optional<Image> icon;
  // Without a loader there is no icon and no warning. A failing loader logs icon_warning with the
  // error and leaves the icon empty.
  if (load_icon) {
    auto loaded = load_icon();
    if (loaded)
      icon = std::move(*loaded);
    else
      log::warning(icon_warning + loaded.error().full_text());
  }

  auto version = updater::Version::parse(config.version);
  // Throws instead of returning an error, since PackageInfo cannot be built without a parsed
  // version.
  if (!version) throw std::runtime_error("the built-in version does not parse: " + version.error().full_text());
  PackageInfo package{config.product_name, *version};

  PermissionTables permissions = build_permission_tables();
  AssetProvider assets(page, config.csp);
  std::vector<std::string> scripts = bridge_scripts();
  return AppContext{std::move(config), std::move(package), std::move(permissions), std::move(assets),
                    std::move(scripts), std::move(icon)};
}

}  // namespace zarn::desktop::config
