// A window that is not shown: an event of which only the latest payload
// matters waits for the window to be shown, the last payload per event in
// the order of emission; every other event goes at once and overtakes a held
// payload of its name.
#include <gtest/gtest.h>

#include <string>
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

// A rule for payloads {"rows": "...", "n": N}: the same rows merge, other
// rows follow, no rows restart.
Merge by_rows(const nlohmann::ordered_json& held, const nlohmann::ordered_json& newer) {
  if (newer["rows"] == "") return Merge::restart;
  return held["rows"] == newer["rows"] ? Merge::replace : Merge::follow;
}

TEST(HeldEvents, AnEventsMergeRuleKeepsWhatThePageMustSee) {
  HeldEvents::set_merge_rule("rows", &by_rows);
  struct Step {
    const char* event;  // "show", or an event; "rows" payloads are "rows/n"
    const char* payload = "";
    bool latest_only = true;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string delivered;
  };
  const std::vector<Case> cases = {
      {"payloads with the same rows: only the last", {{"rows", "a/1"}, {"rows", "a/2"}, {"rows", "a/3"}, {"show"}},
       "| a/3"},
      {"other rows: each change is kept, merged with the ones after it",
       {{"rows", "a/1"}, {"rows", "ab/2"}, {"rows", "ab/3"}, {"rows", "b/4"}, {"show"}},
       "| a/1 ab/3 b/4"},
      {"no rows: nothing before matters",
       {{"rows", "a/1"}, {"rows", "ab/2"}, {"rows", "/3"}, {"rows", "/4"}, {"rows", "a/5"}, {"show"}},
       "| /4 a/5"},
      {"merged in the order of emission among other events",
       {{"rows", "a/1"}, {"stats", "x/2"}, {"rows", "b/3"}, {"stats", "x/4"}, {"rows", "b/5"}, {"show"}},
       "| a/1 x/4 b/5"},
      {"an event sent at once drops every held payload of its name",
       {{"rows", "a/1"}, {"rows", "b/2"}, {"rows", "c/3", false}, {"rows", "c/4"}, {"show"}},
       "c/3 | c/4"},
      {"a shown window gets everything", {{"show"}, {"rows", "a/1"}, {"rows", "a/2"}}, "| a/1 a/2"},
  };
  for (const auto& c : cases) {
    HeldEvents held;
    bool shown = false;
    std::string delivered;
    auto add = [&](const std::string& text) { delivered += (delivered.empty() ? "" : " ") + text; };
    auto text = [](const nlohmann::ordered_json& p) { return p["rows"].get<std::string>() + "/" + p["n"].dump(); };
    for (const auto& s : c.steps) {
      if (std::string(s.event) == "show") {
        add("|");
        for (const auto& [event, payload] : held.release()) add(text(payload));
        shown = true;
        continue;
      }
      const std::string p = s.payload;
      const nlohmann::ordered_json payload = {{"rows", p.substr(0, p.find('/'))}, {"n", std::stoi(p.substr(p.find('/') + 1))}};
      if (held.pass(s.event, payload, s.latest_only, shown)) add(text(payload));
    }
    EXPECT_EQ(delivered, c.delivered) << c.name;
  }
}

}  // namespace
}  // namespace zarn::desktop
