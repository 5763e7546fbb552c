#pragma once
// What the page may call over the bridge. The framework's own commands and
// those of the plug-in facilities are named "plugin:<group>|<command>"; every
// other name is one of the application's commands.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zarn/error.hpp"

namespace zarn::desktop::config {

// One grant of a command: to our own page only, in the window whose label
// matches `window` (a plain label; no wildcards).
struct CommandGrant {
  bool own_origin_only = true;
  std::string window;
};

// One permission: allows or denies one command of its group, or names other
// permissions (a set, such as a group's default).
struct Permission {
  std::string id;
  std::string command;            // empty for a set
  bool deny = false;
  std::vector<std::string> set;   // ids, for a set
};

struct PermissionGroup {
  std::string name;  // "event", "clipboard", ...
  bool plugin = false;  // a plug-in facility's group, not the framework's
  std::vector<Permission> permissions;  // allow and deny per command, then "default"
};

struct PermissionTables {
  std::vector<PermissionGroup> groups;
  std::map<std::string, std::vector<CommandGrant>> allowed;
};

// "plugin:<group>|<command>"
std::string command_name(std::string_view group, std::string_view command);
bool is_application_command(std::string_view command);

// The framework's and the facilities' groups, and the page's grant: the
// framework's default set and setting a window's size, for the window
// "panel", from our own page; nothing of any plug-in facility.
PermissionTables build_permission_tables();

// Decides one bridge call before it runs: nothing when it may run, else the
// refusal text (which names the command). `own_origin`: the calling
// document's origin, as the web view reports it, is the application's own.
Result<void> check_call(const PermissionTables& tables, std::string_view command, std::string_view window_label,
                        bool own_origin);

}  // namespace zarn::desktop::config
