#pragma once
// The smallest piece of the desktop seam: sending an application event to
// every window. The engine supervisor needs nothing more of the application.

#include <string_view>

#include <nlohmann/json.hpp>

#include "zarn/error.hpp"

namespace zarn::desktop {

class Emitter {
 public:
  virtual ~Emitter() = default;
  // Sends `event` with `payload` to every window's listeners. Callable from
  // any thread; delivery happens on the UI thread.
  virtual Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

}  // namespace zarn::desktop
