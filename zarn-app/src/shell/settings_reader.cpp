#include "shell/settings_reader.hpp"

#include <string>

#include "zarn/control/json.hpp"

namespace zarn::shell {

namespace {

using Stored = std::optional<std::optional<std::uint64_t>>;

// The supplied value: null, or a non-negative integer without fraction or
// exponent; anything else makes the file unusable.
Stored limit_value(json::Value v) {
  if (v.is_null()) return std::optional<std::uint64_t>{};
  if (v.type() == json::Type::unsigned_integer) return std::optional<std::uint64_t>(v.as_unsigned());
  return std::nullopt;
}

}  // namespace

std::optional<std::optional<std::uint64_t>> read_stored_limit(std::string_view bytes) {
  // Strict: whitespace around one value only; a byte-order mark is refused.
  auto doc = json::Document::parse(std::string(bytes));
  if (!doc) return std::nullopt;
  const json::Value root = doc->root();
  if (root.is_object()) {
    std::optional<json::Value> found;
    for (const auto& member : root.members()) {
      if (member.key != "sharing_limit_bps") continue;
      if (found) return std::nullopt;  // given twice
      found = member.value;
    }
    if (!found) return std::optional<std::uint64_t>{};
    return limit_value(*found);
  }
  if (root.is_array()) {
    if (root.size() == 0) return std::optional<std::uint64_t>{};
    if (root.size() > 1) return std::nullopt;
    return limit_value(root.at(0));
  }
  return std::nullopt;
}

}  // namespace zarn::shell
