/*
 * Builds the bridge's permission tables and checks calls against them. Each group spec becomes
 * allow and deny permissions per command plus a default set, with a "core" group placed first. The
 * page's fixed grant is expanded through sets into `allowed`, which maps command names to grants.
 * `check_call` consults that map.
 */
#include "desktop/config/permissions.hpp"

#include <algorithm>
#include <functional>
#include <set>

namespace zarn::desktop::config {

std::string command_name(std::string_view group, std::string_view command) {
  return "plugin:" + std::string(group) + "|" + std::string(command);
}

bool is_application_command(std::string_view command) { return !command.starts_with("plugin:"); }

namespace {

struct GroupSpec {
  const char* name;
  bool plugin;
  std::vector<const char*> commands;
  std::vector<const char*> defaults;
};

std::string dashed(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

// For example, "window" becomes "core:window", while the plug-in group "clipboard" stays
// "clipboard".
std::string prefix(const GroupSpec& g) { return g.plugin ? std::string(g.name) : "core:" + std::string(g.name); }

PermissionGroup make_group(const GroupSpec& spec) {
  PermissionGroup group{spec.name, spec.plugin, {}};
  const auto p = prefix(spec);
  for (const char* c : spec.commands) {
    // Example: window/set_size gives "core:window:allow-set-size" and "core:window:deny-set-size",
    // both for "plugin:window|set_size".
    group.permissions.push_back({p + ":allow-" + dashed(c), command_name(spec.name, c), false, {}});
    group.permissions.push_back({p + ":deny-" + dashed(c), command_name(spec.name, c), true, {}});
  }
  // A set with no command; it names the allow ids of the spec's defaults.
  Permission def{p + ":default", "", false, {}};
  for (const char* c : spec.defaults) def.set.push_back(p + ":allow-" + dashed(c));
  group.permissions.push_back(std::move(def));
  return group;
}

}  // namespace

PermissionTables build_permission_tables() {
  // The commands each group offers over the bridge; the facilities' groups
  // come with their own default sets, which the page is never granted.
  const std::vector<GroupSpec> specs = {
      {"event", false, {"listen", "unlisten", "emit"}, {"listen", "unlisten", "emit"}},
      {"app", false, {"name", "version", "identifier"}, {"name", "version", "identifier"}},
      {"window",
       false,
       {"scale_factor", "inner_size", "outer_size", "is_visible", "is_focused", "set_size", "show", "hide",
        "set_focus", "set_position", "close"},
       {"scale_factor", "inner_size", "outer_size", "is_visible", "is_focused"}},
      {"autostart", true, {"enable", "disable", "is_enabled"}, {"enable", "disable", "is_enabled"}},
      {"clipboard", true, {"write_text"}, {}},
      {"deep-link", true, {"get_current"}, {"get_current"}},
      {"tray-position", true, {"move_window"}, {}},
      {"updater", true, {"check", "download_and_install"}, {"check", "download_and_install"}},
  };

  PermissionTables tables;
  Permission core_default{"core:default", "", false, {}};
  for (const auto& spec : specs) {
    tables.groups.push_back(make_group(spec));
    // Only framework groups feed core:default, so expanding it reaches no plug-in command.
    if (!spec.plugin) core_default.set.push_back(prefix(spec) + ":default");
  }
  tables.groups.insert(tables.groups.begin(), PermissionGroup{"core", false, {core_default}});

  std::map<std::string, const Permission*> by_id;
  // The pointers are used only inside this function, after the group vectors stop changing.
  for (const auto& g : tables.groups)
    for (const auto& p : g.permissions) by_id[p.id] = &p;

  // The page's grant, expanded into commands.
  const std::vector<std::string> granted = {"core:default", "core:window:allow-set-size"};
  std::set<std::string> seen;
  std::function<void(const std::string&)> expand = [&](const std::string& id) {
    // An id already seen is skipped, which ends cycles and keeps a duplicate from adding a second
    // grant. Unknown ids are ignored.
    if (!seen.insert(id).second) return;
    auto it = by_id.find(id);
    if (it == by_id.end()) return;
    const Permission& p = *it->second;
    // Only allow permissions add grants, each limited to the own origin and the window "panel".
    // Deny permissions neither add nor remove anything.
    if (!p.command.empty() && !p.deny) tables.allowed[p.command].push_back({true, "panel"});
    for (const auto& sub : p.set) expand(sub);
  };
  for (const auto& id : granted) expand(id);
  return tables;
}

Result<void> check_call(const PermissionTables& tables, std::string_view command, std::string_view window_label,
                        bool own_origin) {
  // Our own page runs the application's commands without the tables: the
  // application defines no permissions of its own.
  if (is_application_command(command) && own_origin) return {};
  if (auto it = tables.allowed.find(std::string(command)); it != tables.allowed.end()) {
    const bool granted = std::any_of(it->second.begin(), it->second.end(), [&](const CommandGrant& g) {
      // A grant matches when the window label is equal and the caller is either the own origin or
      // allowed as another origin.
      return (own_origin || !g.own_origin_only) && g.window == window_label;
    });
    if (granted) return {};
  }
  return fail(std::string(command) + " not allowed: the page holds no permission for it", ErrorKind::permission_denied);
}

}  // namespace zarn::desktop::config
