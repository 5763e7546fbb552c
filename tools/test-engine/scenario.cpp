/*
 * Matches incoming requests against a scenario's scripted rules, and builds the scenario from its
 * JSON text. parse_scenario fills in defaults for absent keys and wraps a lone action in an array,
 * so match always returns an array. That array comes from the first rule whose type, connection
 * and count window accept the request.
 */
#include "scenario.hpp"

#include <stdexcept>

namespace zarn::test_engine {

std::optional<nlohmann::json> Scenario::match(const std::string& type, std::uint64_t connection) {
  for (auto& rule : rules) {
    if (rule.on != "*" && rule.on != type) continue;
    if (rule.connection && *rule.connection != connection) continue;
    // The counter advances on every request the type and connection accept, even ones skipped or
    // past times. With skip 2 and times 1, only the third match is taken.
    std::uint64_t index = rule.matched++;
    if (index < rule.skip) continue;
    if (rule.times && index - rule.skip >= *rule.times) continue;
    return rule.actions;
  }
  return std::nullopt;
}

Scenario parse_scenario(const std::string& text) {
  Scenario s;
  if (text.empty()) return s;
  nlohmann::json j = nlohmann::json::parse(text);
  if (!j.is_object()) throw std::runtime_error("the scenario must be a JSON object");
  s.serve = j.value("serve", true);
  s.serve_delay_ms = j.value("serve_delay_ms", std::uint64_t{0});
  s.busy_ms = j.value("busy_ms", std::uint64_t{0});
  s.owner = j.value("owner", std::string("user"));
  if (j.contains("exit_after_ms")) s.exit_after_ms = j["exit_after_ms"].get<std::uint64_t>();
  for (const auto& r : j.value("rules", nlohmann::json::array())) {
    Rule rule;
    rule.on = r.at("on").get<std::string>();
    rule.skip = r.value("skip", std::uint64_t{0});
    if (r.contains("times")) rule.times = r["times"].get<std::uint64_t>();
    if (r.contains("connection")) rule.connection = r["connection"].get<std::uint64_t>();
    rule.actions = r.at("do");
    if (!rule.actions.is_array()) rule.actions = nlohmann::json::array({rule.actions});
    s.rules.push_back(std::move(rule));
  }
  return s;
}

}  // namespace zarn::test_engine
