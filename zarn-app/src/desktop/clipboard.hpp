#pragma once
// The seam's clipboard facility.

#include <string>

#include "zarn/error.hpp"

namespace zarn::desktop {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Result<void> write_text(const std::string& text) = 0;
};

}  // namespace zarn::desktop
