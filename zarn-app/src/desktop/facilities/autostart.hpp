#pragma once
// Start at login for the current user, with fixed launch arguments
// ("--autostart").
//
//   Windows: the value "Zarn" under
//            HKCU\Software\Microsoft\Windows\CurrentVersion\Run,
//            "\"<exe>\" --autostart".
//   Linux:   <XDG_CONFIG_HOME or ~/.config>/autostart/
//            com.vantolquesmire.zarn.desktop whose Exec runs
//            "<exe>" --autostart.
//
// is_enabled() says yes only when the registration exists, is not switched
// off (Linux: Hidden=true or X-GNOME-Autostart-enabled=false) and starts this
// executable with these arguments; a registration left by a copy elsewhere
// counts as no, and enable() replaces it.

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/app.hpp"

namespace zarn::desktop {

class LoginStart final : public Autostart {
 public:
  explicit LoginStart(std::filesystem::path exe, std::vector<std::string> args = {"--autostart"});

  Result<bool> is_enabled() override;
  Result<void> enable() override;
  // Removes the registration; none there is not an error.
  Result<void> disable() override;

 private:
  std::filesystem::path exe_;
  std::vector<std::string> args_;
};

}  // namespace zarn::desktop
