#pragma once
// A call of an application command from the page, with its one answer.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace zarn::desktop {

// One call of an application command from the page. `respond` must be called
// exactly once, from any thread: ok=true resolves the page's promise with
// `value`, ok=false rejects it with `value` (a JSON string for every failure
// the application makes).
struct Invocation {
  std::string command;
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
  std::function<void(bool ok, nlohmann::ordered_json value)> respond;

  void resolve(nlohmann::ordered_json value) const { respond(true, std::move(value)); }
  void reject(std::string text) const { respond(false, nlohmann::ordered_json(std::move(text))); }
};

}  // namespace zarn::desktop
