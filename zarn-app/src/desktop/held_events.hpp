#pragma once
// What a window is sent of the application's events while it is not shown.
// An event of which only the latest payload matters (a whole state, not a
// step) is held back and let through just before the window is shown, in
// the order of emission: a hidden page then does no work per change, yet
// shows the current state the moment it is opened. Every other event passes
// at once, and drops the held payloads of the same name, which it has
// overtaken.
//
// A newer payload takes the place of those held before it, unless the
// event's merge rule folds them into a few others that leave the page as the
// whole run would (a page that keeps what it built from earlier payloads,
// such as rows with their buttons, may need more than the last one). The
// rule keeps what is held within a bound of its own, however long the run.
//
//   HeldEvents held;
//   held.pass("state", a, true, false);   // false: held
//   held.pass("state", b, true, false);   // false: b replaces a, unless the rule for "state" says otherwise
//   held.pass("ticket", t, false, false); // true: deliver now
//   held.release();                       // {"state", b}, to deliver before showing

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zarn::desktop {

// Folds a newer payload of a latest-only event into the ones of its name
// held before it (oldest first, maybe none): gives, oldest first, the
// payloads that lead the page where the held ones followed by the newer one
// would. The rule gets back what it gave before, with nothing in between.
using MergeRule = std::vector<nlohmann::ordered_json> (*)(std::vector<nlohmann::ordered_json> held,
                                                          const nlohmann::ordered_json& newer);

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
    std::vector<nlohmann::ordered_json> run;
    for (auto& e : held_)
      if (named(e)) run.push_back(std::move(e.second));
    std::erase_if(held_, named);
    // The run takes the newer one's place in the order of emission.
    for (auto& p : fold(event, std::move(run), payload)) held_.emplace_back(event, std::move(p));
    return false;
  }

  // What was held, oldest first; nothing is held afterwards.
  std::vector<Event> release() { return std::exchange(held_, {}); }

  // Nothing held any more: what was held is for no one now.
  void clear() { held_.clear(); }

  // The payloads that stand for `held` followed by `newer`, by the rule of `event`.
  static std::vector<nlohmann::ordered_json> fold(const std::string& event, std::vector<nlohmann::ordered_json> held,
                                                  const nlohmann::ordered_json& newer) {
    MergeRule rule = nullptr;
    {
      std::lock_guard lock(rules().mutex);
      auto it = rules().by_event.find(event);
      if (it != rules().by_event.end()) rule = it->second;
    }
    if (!rule) return {newer};
    return rule(std::move(held), newer);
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
    if (latest_only) return merge(event, payload);
    entries_.push_back({std::move(event), std::move(payload), latest_only});
  }

  // Everything queued, oldest first; the queue is empty afterwards.
  std::vector<Entry> take() { return std::exchange(entries_, {}); }

 private:
  void merge(const std::string& event, const nlohmann::ordered_json& payload) {
    // The latest-only run of this name since its last ordinary payload.
    auto named = [&](const Entry& e) { return e.event == event; };
    auto ordinary = std::find_if(entries_.rbegin(), entries_.rend(), [&](const Entry& e) { return named(e) && !e.latest_only; });
    const auto from = ordinary.base();  // just after the last ordinary one, or the start
    std::vector<nlohmann::ordered_json> run;
    for (auto it = from; it != entries_.end(); ++it)
      if (named(*it)) run.push_back(std::move(it->payload));
    entries_.erase(std::remove_if(from, entries_.end(), named), entries_.end());
    for (auto& p : HeldEvents::fold(event, std::move(run), payload)) entries_.push_back({event, std::move(p), true});
  }

  std::vector<Entry> entries_;
};

}  // namespace zarn::desktop
