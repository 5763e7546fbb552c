#pragma once
// Scripted behaviours of the test engine, read from the JSON in the
// environment variable ZARN_TEST_SCENARIO (see README.md).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zarn::test_engine {

struct Rule {
  std::string on;                // request type, or "*" for any
  std::uint64_t skip = 0;        // let this many matches pass first
  std::optional<std::uint64_t> times;  // then apply to this many (all when absent)
  std::optional<std::uint64_t> connection;  // only on this connection (1-based)
  nlohmann::json actions = nlohmann::json::array();
  std::uint64_t matched = 0;     // matches seen so far, across connections
};

struct Scenario {
  bool serve = true;                  // false: never open the pipe (a hung engine)
  std::uint64_t serve_delay_ms = 0;   // wait before serving the pipe
  std::uint64_t busy_ms = 0;          // keep every pipe instance busy this long first
  std::string owner = "user";         // Windows pipe owner: user, admins, other, none
  std::optional<std::uint64_t> exit_after_ms;
  std::vector<Rule> rules;

  // The actions of the first rule that takes this request, if any.
  std::optional<nlohmann::json> match(const std::string& type, std::uint64_t connection);
};

// Reads the scenario; an empty or missing text is the default behaviour.
// Throws std::runtime_error with a readable text on a malformed scenario.
Scenario parse_scenario(const std::string& text);

}  // namespace zarn::test_engine
