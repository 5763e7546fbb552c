/*
 * Keeps each event's listener ids in a set, and drops an event from the map once its last id is
 * removed.
 */
#include "desktop/listeners.hpp"

namespace zarn::desktop {

void Listeners::remove(const std::string& event, std::uint64_t id) {
  auto it = by_event_.find(event);
  if (it == by_event_.end()) return;
  it->second.erase(id);
  if (it->second.empty()) by_event_.erase(it);
}

std::set<std::uint64_t> Listeners::ids(const std::string& event) const {
  auto it = by_event_.find(event);
  // Hands back a copy, so the caller may add or remove listeners while going through it.
  return it == by_event_.end() ? std::set<std::uint64_t>{} : it->second;
}

}  // namespace zarn::desktop
