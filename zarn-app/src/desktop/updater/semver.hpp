#pragma once
// Semantic versions: parsing and ordering. Precedence is that of Semantic
// Versioning 2.0.0; versions of equal precedence are then ordered by their
// build identifiers, a version without any coming first, so that 0.1.5+1 is
// newer than 0.1.5.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zarn/error.hpp"

namespace zarn::desktop::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build identifiers

  static Result<Version> parse(std::string_view text);
  std::string text() const;
};

// Precedence alone (build identifiers ignored).
std::strong_ordering precedence(const Version& a, const Version& b);
// Precedence, then build identifiers.
std::strong_ordering operator<=>(const Version& a, const Version& b);
inline bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }

}  // namespace zarn::desktop::updater
