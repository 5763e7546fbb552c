#pragma once
// Which listener ids of one page subscribe to which event.

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace zarn::desktop {

// The event subscriptions of one page.
class Listeners {
 public:
  void add(const std::string& event, std::uint64_t id) { by_event_[event].insert(id); }
  void remove(const std::string& event, std::uint64_t id);
  std::set<std::uint64_t> ids(const std::string& event) const;
  void clear() { by_event_.clear(); }

 private:
  std::map<std::string, std::set<std::uint64_t>> by_event_;
};

}  // namespace zarn::desktop
