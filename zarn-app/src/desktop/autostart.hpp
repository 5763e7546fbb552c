#pragma once
// The seam's login-start facility.

#include "zarn/error.hpp"

namespace zarn::desktop {

// Start at login, with the launch argument "--autostart".
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
};

}  // namespace zarn::desktop
