#pragma once
// What a window is sent of the application's events while it is not shown.
// An event of which only the latest payload matters (a whole state, not a
// step) is held back, one payload per event name, and let through just
// before the window is shown, in the order of their last emission: a hidden
// page then does no work per change, yet shows the current state the moment
// it is opened. Every other event passes at once, and drops a held payload of
// the same name, which it has overtaken.
//
//   HeldEvents held;
//   held.pass("state", a, true, false);   // false: held
//   held.pass("state", b, true, false);   // false: b replaces a
//   held.pass("ticket", t, false, false); // true: deliver now
//   held.release();                       // {"state", b}, to deliver before showing

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zarn::desktop {

class HeldEvents {
 public:
  using Event = std::pair<std::string, nlohmann::ordered_json>;

  // Whether `event` is to be delivered now; false when it was held instead.
  bool pass(const std::string& event, const nlohmann::ordered_json& payload, bool latest_only, bool shown) {
    auto same = std::find_if(held_.begin(), held_.end(), [&](const Event& e) { return e.first == event; });
    if (same != held_.end()) held_.erase(same);
    if (shown || !latest_only) return true;
    held_.emplace_back(event, payload);
    return false;
  }

  // What was held, oldest first; nothing is held afterwards.
  std::vector<Event> release() { return std::exchange(held_, {}); }

 private:
  std::vector<Event> held_;
};

}  // namespace zarn::desktop
