#include "desktop/facilities/deep_link.hpp"
#include "desktop/facilities/desktop_entry.hpp"

namespace zarn::desktop {

namespace {

Result<std::filesystem::path> entry_path() {
  auto base = xdg::data_home();
  if (!base) return fail(base.error().context("registering the link scheme"));
  return *base / "applications" / xdg::kEntryFile;
}

}  // namespace

Result<void> register_url_scheme(std::string_view scheme, const std::filesystem::path& exe) {
  auto path = entry_path();
  if (!path) return fail(path.error());
  auto exec = xdg::exec_line({exe.string()});
  if (!exec) return fail(exec.error().context("registering the link scheme"));
  std::string content =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Zarn\n"
      "Exec=" + *exec + " %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType=x-scheme-handler/" + std::string(scheme) + ";\n";
  if (auto w = xdg::write_file(*path, content); !w) return fail(w.error().context("registering the link scheme"));
  return {};
}

Result<void> unregister_url_scheme(std::string_view) {
  auto path = entry_path();
  if (!path) return fail(path.error());
  return xdg::remove_file(*path);
}

}  // namespace zarn::desktop
