// A window that is not shown: an event of which only the latest payload
// matters waits for the window to be shown, the last payload per event in
// the order of emission; every other event goes at once and overtakes a held
// payload of its name.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "desktop/held_events.hpp"

namespace zarn::desktop {
namespace {

TEST(HeldEvents, OnlyTheLatestWaitsForTheWindowToBeShown) {
  struct Step {
    const char* event;  // "show": the window is shown; the steps after it see it shown
    int payload = 0;
    bool latest_only = true;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string delivered;  // "event:payload" in delivery order, "|" where the window was shown
  };
  const std::vector<Case> cases = {
      {"a hidden window gets the last payload when shown",
       {{"state", 1}, {"state", 2}, {"state", 3}, {"show"}, {"state", 4}},
       "| state:3 state:4"},
      {"each event keeps its own last payload, in the order of the last emission",
       {{"state", 1}, {"stats", 2}, {"state", 3}, {"show"}},
       "| stats:2 state:3"},
      {"other events go at once while hidden",
       {{"state", 1}, {"ticket", 2, false}, {"update-status", 3, false}, {"show"}},
       "ticket:2 update-status:3 | state:1"},
      {"an event sent at once drops the older held payload of its name",
       {{"state", 1}, {"state", 2, false}, {"show"}},
       "state:2 |"},
      {"a payload held after it is kept",
       {{"state", 1, false}, {"state", 2}, {"show"}},
       "state:1 | state:2"},
      {"nothing held: showing delivers nothing", {{"ticket", 1, false}, {"show"}, {"show"}}, "ticket:1 | |"},
      {"a shown window gets everything at once", {{"show"}, {"state", 1}, {"state", 2}}, "| state:1 state:2"},
  };
  for (const auto& c : cases) {
    HeldEvents held;
    bool shown = false;
    std::string delivered;
    auto add = [&](const std::string& text) { delivered += (delivered.empty() ? "" : " ") + text; };
    for (const auto& s : c.steps) {
      if (std::string(s.event) == "show") {
        add("|");
        for (const auto& [event, payload] : held.release()) add(event + ":" + payload.dump());
        shown = true;
        continue;
      }
      const nlohmann::ordered_json payload = s.payload;
      if (held.pass(s.event, payload, s.latest_only, shown)) add(std::string(s.event) + ":" + payload.dump());
    }
    EXPECT_EQ(delivered, c.delivered) << c.name;
  }
}

// A rule that folds a run into its last two payloads.
std::vector<nlohmann::ordered_json> last_two(std::vector<nlohmann::ordered_json> held, const nlohmann::ordered_json& newer) {
  held.push_back(newer);
  if (held.size() > 2) held.erase(held.begin(), held.end() - 2);
  return held;
}

TEST(HeldEvents, AnEventsMergeRuleFoldsItsRun) {
  HeldEvents::set_merge_rule("rows", &last_two);
  struct Step {
    const char* event;  // "show", or an event
    int payload = 0;
    bool latest_only = true;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string delivered;
  };
  const std::vector<Case> cases = {
      {"the rule's payloads, oldest first", {{"rows", 1}, {"rows", 2}, {"rows", 3}, {"show"}}, "| rows:2 rows:3"},
      {"the run takes the place of its last payload among other events",
       {{"rows", 1}, {"stats", 2}, {"rows", 3}, {"stats", 4}, {"rows", 5}, {"show"}},
       "| stats:4 rows:3 rows:5"},
      {"an event sent at once drops every held payload of its name",
       {{"rows", 1}, {"rows", 2}, {"rows", 3, false}, {"rows", 4}, {"show"}},
       "rows:3 | rows:4"},
      {"a shown window gets everything", {{"show"}, {"rows", 1}, {"rows", 2}, {"rows", 3}}, "| rows:1 rows:2 rows:3"},
  };
  for (const auto& c : cases) {
    HeldEvents held;
    bool shown = false;
    std::string delivered;
    auto add = [&](const std::string& text) { delivered += (delivered.empty() ? "" : " ") + text; };
    for (const auto& s : c.steps) {
      if (std::string(s.event) == "show") {
        add("|");
        for (const auto& [event, payload] : held.release()) add(event + ":" + payload.dump());
        shown = true;
        continue;
      }
      const nlohmann::ordered_json payload = s.payload;
      if (held.pass(s.event, payload, s.latest_only, shown)) add(std::string(s.event) + ":" + payload.dump());
    }
    EXPECT_EQ(delivered, c.delivered) << c.name;
  }
}

// On the way to the UI thread: a latest-only run folds by the same rule, but
// never across an ordinary payload of its name.
TEST(EventQueue, LatestOnlyRunsFoldUpToAnOrdinaryPayloadOfTheirName) {
  HeldEvents::set_merge_rule("rows", &last_two);
  EventQueue queue;
  for (const auto& [event, payload, latest_only] :
       std::vector<std::tuple<const char*, int, bool>>{{"rows", 1, true}, {"rows", 2, true}, {"ticket", 3, false},
                                                       {"rows", 4, true}, {"rows", 5, false}, {"rows", 6, true},
                                                       {"rows", 7, true}, {"rows", 8, true}, {"state", 9, true},
                                                       {"state", 10, true}}) {
    queue.push(event, payload, latest_only);
  }
  std::string taken;
  for (const auto& e : queue.take()) taken += (taken.empty() ? "" : " ") + e.event + ":" + e.payload.dump();
  EXPECT_EQ(taken, "ticket:3 rows:2 rows:4 rows:5 rows:7 rows:8 state:10");
  EXPECT_TRUE(queue.take().empty());
}

}  // namespace
}  // namespace zarn::desktop
