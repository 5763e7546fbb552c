/*
 * Gives each facility interface an implementation with no platform behind it. Every call that
 * returns a Result fails with a message naming the facility. Calls that return nothing do nothing,
 * and handle_cli_arguments gives back an empty list, so callers use every slot the same way
 * whether or not a plug-in filled it.
 */
#pragma once
// Stand-ins for the facilities no plug-in registered: every call fails with
// a message naming the missing facility.

#include "desktop/app.hpp"

namespace zarn::desktop {

struct NoClipboard final : Clipboard {
  Result<void> write_text(const std::string&) override { return fail("the clipboard facility is not registered"); }
};
struct NoAutostart final : Autostart {
  Result<bool> is_enabled() override { return fail("the login-start facility is not registered"); }
  Result<void> enable() override { return fail("the login-start facility is not registered"); }
  Result<void> disable() override { return fail("the login-start facility is not registered"); }
};
struct NoDeepLink final : DeepLink {
  Result<std::optional<std::vector<std::string>>> launch_urls() override {
    return fail("the link facility is not registered");
  }
  // The handler is dropped, so no URL ever reaches it.
  void on_open_url(std::function<void(const std::vector<std::string>&)>) override {}
  std::vector<std::string> handle_cli_arguments(const std::vector<std::string>&) override { return {}; }
};
struct NoUpdater final : UpdaterFacility {
  Result<std::shared_ptr<Updater>> updater() override { return fail("the updater facility is not registered"); }
};
struct NoTrayPosition final : TrayPosition {
  void on_tray_event(const TrayEvent&) override {}
};

}  // namespace zarn::desktop
