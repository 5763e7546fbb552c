// Version parsing and ordering. The input holds up to three versions, one a
// line. A parsed version reads back from its own text as the same version;
// the order is a total order (antisymmetric, transitive, equal only for the
// same text) and agrees with precedence wherever precedence decides.

#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "desktop/updater/semver.hpp"

namespace {

using zarn::desktop::updater::Version;

std::strong_ordering reversed(std::strong_ordering o) { return 0 <=> o; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<Version> versions;
  for (int k = 0; k < 3 && !rest.empty(); ++k) {
    const std::size_t lf = rest.find('\n');
    const std::string_view text = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    auto v = Version::parse(text);
    if (!v) continue;
    auto again = Version::parse(v->text());
    FUZZ_CHECK(again && again->text() == v->text() && (*again <=> *v) == 0);
    versions.push_back(std::move(*v));
  }
  for (const Version& a : versions) {
    for (const Version& b : versions) {
      const auto ab = a <=> b;
      FUZZ_CHECK(ab == reversed(b <=> a));
      FUZZ_CHECK((ab == 0) == (a.text() == b.text()));
      const auto p = precedence(a, b);
      if (p != 0) FUZZ_CHECK(ab == p);
      for (const Version& c : versions)
        if (ab <= 0 && (b <=> c) <= 0) FUZZ_CHECK((a <=> c) <= 0);
    }
  }
  return 0;
}
