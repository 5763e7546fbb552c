/*
 * Tests Version: parsing strict semantic versions, ordering them by precedence and then by build
 * metadata, and giving back the parsed text unchanged.
 */
#include <gtest/gtest.h>

#include "desktop/updater/semver.hpp"

using zarn::desktop::updater::precedence;
using zarn::desktop::updater::Version;

namespace {

// A failed parse is recorded without stopping the test and yields a default Version, so the
// remaining comparisons still run.
Version v(const char* text) {
  auto r = Version::parse(text);
  EXPECT_TRUE(r) << text;
  return r ? *r : Version{};
}

TEST(Semver, OrdersByPrecedenceThenBuild) {
  // Each row is strictly older than the next.
  const char* ascending[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.0+1",          "1.0.0+2",    "1.0.0+10",     "1.0.0+a",
      "1.0.1-0",     "1.0.1",         "1.9.0",            "1.10.0",     "2.0.0",        "2.1.0",
      "2.1.1",       "10.0.0",        "18446744073709551615.0.0",
  };
  // Every pair i < j is checked both ways: 21 versions give 210 pairs.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    for (std::size_t j = i + 1; j < std::size(ascending); ++j) {
      EXPECT_LT(v(ascending[i]), v(ascending[j])) << ascending[i] << " < " << ascending[j];
      EXPECT_GT(v(ascending[j]), v(ascending[i])) << ascending[j] << " > " << ascending[i];
    }
  }
}

TEST(Semver, BuildMetadataHasNoPrecedenceButAbsentComesFirst) {
  struct Case {
    const char *a, *b;
  } same_precedence[] = {
      {"1.0.0-alpha+001", "1.0.0-alpha"},
      {"1.0.0+20130313144700", "1.0.0"},
      {"1.0.0-beta+exp.sha.5114f85", "1.0.0-beta"},
      {"0.1.5+1", "0.1.5"},
  };
  for (auto& c : same_precedence) {
    EXPECT_EQ(precedence(v(c.a), v(c.b)), std::strong_ordering::equal) << c.a << " vs " << c.b;
    // The precedence is equal, yet the version with build metadata orders after the one without.
    EXPECT_GT(v(c.a), v(c.b)) << c.a << " is newer than " << c.b;
  }
  EXPECT_EQ(v("1.0.0+abc"), v("1.0.0+abc"));
}

TEST(Semver, RefusesWhatIsNotAVersion) {
  // The refusals include leading zeros, empty identifiers, surrounding spaces, and a major version
  // one above the largest 64-bit unsigned value, which the ordering test accepts.
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.0-01", "1.0.0-", "1.0.0+",
                           "1.0.0-a..b", "1.0.0+a..b", "v1.0.0", "1.0.0 ", " 1.0.0", "1.0.0-al_pha", "-1.0.0",
                           "18446744073709551616.0.0", "1.0.x"}) {
    EXPECT_FALSE(Version::parse(text)) << '"' << text << '"';
  }
}

TEST(Semver, TextRoundTrips) {
  for (const char* text : {"0.1.5", "1.0.0-rc.1", "1.0.0-alpha+001", "1.2.3+build.007"})
    EXPECT_EQ(v(text).text(), text);
}

}  // namespace
