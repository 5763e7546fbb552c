#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "desktop/facilities/deep_link.hpp"
#include "desktop/facilities/desktop_entry.hpp"
#include "platform/process_posix.hpp"
#include "zarn/log.hpp"


namespace zarn::desktop {

namespace {

Result<std::filesystem::path> applications_folder() {
  auto base = xdg::data_home();
  if (!base) return fail(base.error().context("registering the link scheme"));
  return *base / "applications";
}

// The file's text, or "" when it does not exist.
Result<std::string> text_of(const std::filesystem::path& file) {
  auto text = xdg::read_file(file);
  if (!text) return fail(text.error());
  return text->value_or("");
}

// Runs update-desktop-database on `folder` and waits for it; its output is
// dropped.
Result<void> refresh_desktop_database(const std::filesystem::path& folder) {
  const std::string program = "update-desktop-database";
  auto started = platform::start_program({.file = program, .argv = {program, folder.string()}});
  if (!started) return fail(Error::os(started.error()).context("starting " + program));
  const pid_t pid = *started;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(Error::os(errno).context("waiting for " + program));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(program + " failed");
  return {};
}

}  // namespace

Result<void> register_url_scheme(std::string_view scheme, const std::filesystem::path& exe) {
  auto folder = applications_folder();
  if (!folder) return fail(folder.error());
  auto config = xdg::config_home();
  if (!config) return fail(config.error().context("registering the link scheme"));
  auto exec = xdg::exec_line({exe.string()});
  if (!exec) return fail(exec.error().context("registering the link scheme"));
  const std::string mime_type = "x-scheme-handler/" + std::string(scheme);
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Zarn\n"
      "Exec=" + *exec + " %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType=" + mime_type + ";\n";
  const auto entry_file = *folder / xdg::kEntryFile;
  const auto mimeapps_file = *config / "mimeapps.list";

  auto old_entry = text_of(entry_file);
  if (!old_entry) return fail(old_entry.error().context("registering the link scheme"));
  auto old_mimeapps = text_of(mimeapps_file);
  if (!old_mimeapps) return fail(old_mimeapps.error().context("registering the link scheme"));
  // The entry says what it can open; the user's list makes it the choice.
  const auto mimeapps = xdg::with_default_application(*old_mimeapps, mime_type, xdg::kEntryFile);
  if (*old_entry == entry && *old_mimeapps == mimeapps) return {};

  if (auto w = xdg::write_file(entry_file, entry); !w) return fail(w.error().context("registering the link scheme"));
  if (auto w = xdg::write_file(mimeapps_file, mimeapps); !w) {
    return fail(w.error().context("registering the link scheme"));
  }
  // Launchers that read the cache see the new entry at once; the files alone
  // already say everything, so a failed refresh only costs that.
  if (auto r = refresh_desktop_database(*folder); !r) log::warning("refreshing the desktop database: " + r.error().full_text());
  return {};
}

Result<void> unregister_url_scheme(std::string_view) {
  auto folder = applications_folder();
  if (!folder) return fail(folder.error());
  return xdg::remove_file(*folder / xdg::kEntryFile);
}

}  // namespace zarn::desktop
