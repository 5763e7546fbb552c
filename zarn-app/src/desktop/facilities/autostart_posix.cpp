/*
 * Linux login start through an autostart desktop entry: enable writes the entry, disable removes
 * it, and is_enabled reads it back and compares its Exec value with the one enable would write
 * now.
 */
#include "desktop/facilities/autostart.hpp"
#include "desktop/facilities/desktop_entry.hpp"

namespace zarn::desktop {

namespace {

Result<std::filesystem::path> entry_path() {
  auto base = xdg::config_home();
  if (!base) return fail(base.error());
  return *base / "autostart" / xdg::kEntryFile;
}

// Builds the same Exec value for writing and for comparing, so a moved executable or a changed
// argument list makes is_enabled say no.
Result<std::string> exec_for(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  std::vector<std::string> all{exe.string()};
  all.insert(all.end(), args.begin(), args.end());
  return xdg::exec_line(all);
}

}  // namespace

LoginStart::LoginStart(std::filesystem::path exe, std::vector<std::string> args)
    : exe_(std::move(exe)), args_(std::move(args)) {}

Result<bool> LoginStart::is_enabled() {
  auto path = entry_path();
  if (!path) return fail(path.error());
  auto text = xdg::read_file(*path);
  if (!text) return fail(text.error());
  if (!*text) return false;
  auto keys = xdg::read_entry(**text);
  // A missing key reads as an empty string, so only an explicit Hidden=true or
  // X-GNOME-Autostart-enabled=false switches the entry off.
  if (keys["Hidden"] == "true" || keys["X-GNOME-Autostart-enabled"] == "false") return false;
  auto exec = exec_for(exe_, args_);
  if (!exec) return fail(exec.error());
  return keys["Exec"] == *exec;
}

Result<void> LoginStart::enable() {
  auto path = entry_path();
  if (!path) return fail(path.error());
  auto exec = exec_for(exe_, args_);
  if (!exec) return fail(exec.error());
  std::string content =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Zarn\n"
      "Exec=" + *exec + "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return xdg::write_file(*path, content);
}

Result<void> LoginStart::disable() {
  auto path = entry_path();
  if (!path) return fail(path.error());
  return xdg::remove_file(*path);
}

}  // namespace zarn::desktop
