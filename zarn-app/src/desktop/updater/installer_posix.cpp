/*
 * Installs a Linux update: bytes that begin with those in kElf are written, durably and as an
 * executable, over the program's own file through a temporary file beside it, and the application
 * then restarts.
 */
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

#include "desktop/updater/installer.hpp"
#include "platform/executable.hpp"
#include "zarn/files.hpp"

namespace zarn::desktop::updater {
namespace fs = std::filesystem;

Result<AfterInstall> run_installer(std::span<const std::uint8_t> bytes, const Settings& settings, const std::string&) {
  static constexpr std::uint8_t kElf[] = {0x7f, 'E', 'L', 'F'};
  if (bytes.size() < sizeof kElf || std::memcmp(bytes.data(), kElf, sizeof kElf) != 0)
    return fail("the update isn't a Linux executable", ErrorKind::invalid_data);

  // An executable named in the settings takes the place of the running program's own file.
  fs::path target = settings.executable;
  if (target.empty()) {
    auto own = platform::current_executable();
    if (!own) return fail("couldn't find the program's own file: " + own.error().message());
    target = std::move(*own);
  }
  // Replace the file itself, not a link to it.
  std::error_code ec;
  // If the path can't be resolved, the unresolved one is used.
  if (auto real = fs::canonical(target, ec); !ec) target = real;

  // For /opt/zarn/zarn the temporary file is /opt/zarn/.zarn.update, in the same folder.
  const fs::path temp = target.parent_path() / ("." + target.filename().string() + ".update");
  const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto r = files::replace_file(target, temp, content, {.durable = true, .executable = true}); !r) {
    // One line: the page shows the outermost text only.
    return fail(Error("couldn't replace " + target.string() + ": " + r.error().message(), r.error().kind()));
  }
  return AfterInstall::restart;
}

}  // namespace zarn::desktop::updater
