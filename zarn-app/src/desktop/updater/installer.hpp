#pragma once
// Running a downloaded installer whose signature has already been checked.
//
// Linux: the installer is the new executable (ELF); it replaces our own
// executable file by an atomic rename beside it, and the call returns so
// that the application can restart.
// Windows: an executable, an MSI package, or either inside a zip archive,
// recognised by their first bytes; written to a temporary folder and started
// through the shell with "open", after which the application ends.

#include <cstdint>
#include <span>
#include <string>

#include "desktop/updater/settings.hpp"
#include "desktop/updater_facility.hpp"
#include "zarn/error.hpp"

namespace zarn::desktop::updater {

Result<AfterInstall> run_installer(std::span<const std::uint8_t> bytes, const Settings& settings,
                                   const std::string& version);

}  // namespace zarn::desktop::updater
