// Which bridge calls the page may make: command × origin × window label.
#include <gtest/gtest.h>

#include "desktop/config/permissions.hpp"

namespace zarn::desktop::config {
namespace {

TEST(Permissions, EveryCallIsDecidedByCommandOriginAndWindow) {
  const PermissionTables tables = build_permission_tables();
  struct Case {
    const char* command;
    bool own_origin;
    const char* window;
    bool runs;
  };
  const Case cases[] = {
      // The application's commands: our own page runs them without the
      // tables; any other origin is refused, since none is granted.
      {"snapshot", true, "panel", true},
      {"play", true, "panel", true},
      {"not_a_command", true, "panel", true},  // runs into the bridge's not-found answer
      {"snapshot", false, "panel", false},
      {"quit", false, "panel", false},
      // What the page uses: event subscription and its own size.
      {"plugin:event|listen", true, "panel", true},
      {"plugin:event|unlisten", true, "panel", true},
      {"plugin:window|set_size", true, "panel", true},
      {"plugin:window|scale_factor", true, "panel", true},
      {"plugin:app|version", true, "panel", true},
      // ...only in the window "panel" and only from our own page.
      {"plugin:event|listen", true, "other", false},
      {"plugin:event|listen", true, "panel-2", false},
      {"plugin:window|set_size", false, "panel", false},
      // Showing, hiding, moving, focusing or closing windows is not granted.
      {"plugin:window|show", true, "panel", false},
      {"plugin:window|hide", true, "panel", false},
      {"plugin:window|set_position", true, "panel", false},
      {"plugin:window|set_focus", true, "panel", false},
      {"plugin:window|close", true, "panel", false},
      // No plug-in facility is open to the page.
      {"plugin:clipboard|write_text", true, "panel", false},
      {"plugin:autostart|enable", true, "panel", false},
      {"plugin:autostart|is_enabled", true, "panel", false},
      {"plugin:deep-link|get_current", true, "panel", false},
      {"plugin:tray-position|move_window", true, "panel", false},
      {"plugin:updater|check", true, "panel", false},
      {"plugin:updater|download_and_install", true, "panel", false},
      // Names are compared exactly.
      {"plugin:event|Listen", true, "panel", false},
      {"plugin:event|listen ", true, "panel", false},
      {"plugin:nothing|x", true, "panel", false},
  };
  for (const auto& c : cases) {
    auto r = check_call(tables, c.command, c.window, c.own_origin);
    EXPECT_EQ(r.has_value(), c.runs) << c.command << " from " << (c.own_origin ? "our page" : "elsewhere") << " in "
                                     << c.window;
    if (!r) {
      EXPECT_NE(r.error().message().find(c.command), std::string::npos) << r.error().message();
    }
  }
}

TEST(Permissions, EachGroupAllowsAndDeniesEachOfItsCommandsAndGrantsNoPluginCommand) {
  const PermissionTables tables = build_permission_tables();
  for (const auto& group : tables.groups) {
    for (const auto& p : group.permissions) {
      if (p.command.empty()) continue;
      EXPECT_TRUE(p.command.starts_with("plugin:" + group.name + "|")) << p.id;
      if (group.plugin) {
        EXPECT_FALSE(tables.allowed.contains(p.command)) << p.command;
      }
    }
  }
  for (const auto& [command, grants] : tables.allowed) {
    ASSERT_EQ(grants.size(), 1u) << command;
    EXPECT_TRUE(grants[0].own_origin_only);
    EXPECT_EQ(grants[0].window, "panel");
  }
}

}  // namespace
}  // namespace zarn::desktop::config
