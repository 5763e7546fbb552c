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
  // The same, for an event of which only the latest payload matters: a
  // window that is not shown may keep just the last one and receive it when
  // it is shown again.
  virtual Result<void> emit_latest(std::string_view event, const nlohmann::ordered_json& payload) {
    return emit(event, payload);
  }
};

}  // namespace zarn::desktop
