#pragma once
// What a window is sent of the application's events while it is not shown.
// An event of which only the latest payload matters (a whole state, not a
// step) is held back and let through just before the window is shown, in
// the order of emission: a hidden page then does no work per change, yet
// shows the current state the moment it is opened. Every other event passes
// at once, and drops the held payloads of the same name, which it has
// overtaken.
//
// A newer payload takes the place of the one held before it, unless the
// event's merge rule says the page would end otherwise without the older
// one (a page that keeps what it built from earlier payloads, such as rows
// with their buttons, must see every change of what it builds).
//
//   HeldEvents held;
//   held.pass("state", a, true, false);   // false: held
//   held.pass("state", b, true, false);   // false: b replaces a, unless the rule for "state" keeps both
//   held.pass("ticket", t, false, false); // true: deliver now
//   held.release();                       // {"state", b}, to deliver before showing

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zarn::desktop {

// How a newer payload of a latest-only event stands to the one of the same
// name held before it.
enum class Merge {
  replace,  // the page ends the same with the newer one alone: it takes the older one's place
  follow,   // the page must see the older one first: both are held, in order
  restart,  // the page ends the same without anything before it: it takes the place of every held one
};

using MergeRule = Merge (*)(const nlohmann::ordered_json& held, const nlohmann::ordered_json& newer);

class HeldEvents {
 public:
  using Event = std::pair<std::string, nlohmann::ordered_json>;

  // The rule for `event` in every holder from now on; an event without one
  // keeps only its latest payload. Callable from any thread.
  static void set_merge_rule(const std::string& event, MergeRule rule) {
    std::lock_guard lock(rules().mutex);
    rules().by_event[event] = rule;
  }

  // Whether `event` is to be delivered now; false when it was held instead.
  bool pass(const std::string& event, const nlohmann::ordered_json& payload, bool latest_only, bool shown) {
    auto named = [&](const Event& e) { return e.first == event; };
    if (shown || !latest_only) {
      std::erase_if(held_, named);
      return true;
    }
    auto last = std::find_if(held_.rbegin(), held_.rend(), named);
    if (last != held_.rend()) {
      switch (merge_of(event, last->second, payload)) {
        case Merge::replace: held_.erase(std::next(last).base()); break;
        case Merge::restart: std::erase_if(held_, named); break;
        case Merge::follow: break;
      }
    }
    held_.emplace_back(event, payload);
    return false;
  }

  // What was held, oldest first; nothing is held afterwards.
  std::vector<Event> release() { return std::exchange(held_, {}); }

  // How `newer` stands to `held`, both payloads of `event`, by its rule.
  static Merge merge_of(const std::string& event, const nlohmann::ordered_json& held,
                        const nlohmann::ordered_json& newer) {
    MergeRule rule = nullptr;
    {
      std::lock_guard lock(rules().mutex);
      auto it = rules().by_event.find(event);
      if (it != rules().by_event.end()) rule = it->second;
    }
    return rule ? rule(held, newer) : Merge::replace;
  }

 private:
  struct Rules {
    std::mutex mutex;
    std::map<std::string, MergeRule, std::less<>> by_event;
  };
  static Rules& rules() {
    static Rules r;
    return r;
  }

  std::vector<Event> held_;
};

// The events emitted on their way to the UI thread, every kind in one queue
// so that they arrive in the order of emission. A latest-only payload merges
// with those of its name queued just before it, by the same rule as held
// ones, but never across an ordinary payload of that name: the page sees
// both kinds in the order they were sent.
class EventQueue {
 public:
  struct Entry {
    std::string event;
    nlohmann::ordered_json payload;
    bool latest_only;
  };

  void push(std::string event, nlohmann::ordered_json payload, bool latest_only) {
    if (latest_only) merge(event, payload);
    entries_.push_back({std::move(event), std::move(payload), latest_only});
  }

  // Everything queued, oldest first; the queue is empty afterwards.
  std::vector<Entry> take() { return std::exchange(entries_, {}); }

 private:
  void merge(const std::string& event, const nlohmann::ordered_json& payload) {
    // The latest-only run of this name since its last ordinary payload.
    auto named = [&](const Entry& e) { return e.event == event; };
    auto last = std::find_if(entries_.rbegin(), entries_.rend(), named);
    if (last == entries_.rend() || !last->latest_only) return;
    switch (HeldEvents::merge_of(event, last->payload, payload)) {
      case Merge::replace: entries_.erase(std::next(last).base()); break;
      case Merge::restart: {
        auto ordinary = std::find_if(entries_.rbegin(), entries_.rend(),
                                     [&](const Entry& e) { return named(e) && !e.latest_only; });
        auto from = ordinary.base();  // just after the last ordinary one, or the start
        entries_.erase(std::remove_if(from, entries_.end(), named), entries_.end());
        break;
      }
      case Merge::follow: break;
    }
  }

  std::vector<Entry> entries_;
};

}  // namespace zarn::desktop
