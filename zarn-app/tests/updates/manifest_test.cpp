/*
 * Tests read_manifest, which takes a release manifest's JSON text, the running version and a
 * platform name. It gives back an error, no update, or an update with its download URL, versions,
 * notes and date. Each table row is checked in a loop, with its name or body in the failure
 * message.
 */
#include <gtest/gtest.h>

#include "desktop/updater/manifest.hpp"

using zarn::desktop::updater::read_manifest;

namespace {

// The platform's own entry wins. The top-level url and signature are used only when the platforms
// object has no entry for this platform.
TEST(Manifest, PicksTheDownloadForThisPlatform) {
  struct Case {
    const char* name;
    const char* body;
    const char* url;  // nullptr: no update
  } cases[] = {
      {"platform entry",
       R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://h/w","signature":"sw"},
           "linux-x86_64":{"url":"https://h/l","signature":"sl"}}})",
       "https://h/l"},
      {"top level", R"({"version":"0.2.0","url":"https://h/t","signature":"st"})", "https://h/t"},
      {"platform entry wins over top level",
       R"({"version":"0.2.0","url":"https://h/t","signature":"st",
           "platforms":{"linux-x86_64":{"url":"https://h/l","signature":"sl"}}})",
       "https://h/l"},
      {"other platform only, top level used",
       R"({"version":"0.2.0","url":"https://h/t","signature":"st",
           "platforms":{"windows-x86_64":{"url":"https://h/w","signature":"sw"}}})",
       "https://h/t"},
      {"same version", R"({"version":"0.1.5","url":"https://h/t","signature":"st"})", nullptr},
      {"older version without any download", R"({"version":"0.1.4"})", nullptr},
  };
  for (auto& c : cases) {
    auto r = read_manifest(c.body, "0.1.5", "linux-x86_64");
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    // A null url means the read succeeds with an empty result, because the version is not newer
    // than 0.1.5.
    if (!c.url) {
      EXPECT_FALSE(*r) << c.name;
      continue;
    }
    ASSERT_TRUE(*r) << c.name;
    EXPECT_EQ((*r)->download_url, c.url) << c.name;
    EXPECT_EQ((*r)->version, "0.2.0");
    EXPECT_EQ((*r)->current_version, "0.1.5");
  }
}

TEST(Manifest, KeepsNotesAndDate) {
  auto r = read_manifest(R"({"version":"0.2.0","notes":"Fixes","pub_date":"2024-05-01T10:00:00Z",
                             "url":"https://h/t","signature":"st"})",
                         "0.1.5", "linux-x86_64");
  // Both the outer read and the inner update must be present before the notes and date are read.
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->notes, "Fixes");
  EXPECT_EQ((*r)->pub_date, "2024-05-01T10:00:00Z");
}

// Unlike the older release without any download, a newer release with no matching url and
// signature is an error. Each expected text is matched as a substring of the message.
TEST(Manifest, RefusesWhatIsNoManifest) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {"<html>hello</html>", "isn't a release manifest: not JSON"},
      {"", "not JSON"},
      {"[1,2]", "not a JSON object"},
      {R"({"url":"https://h/t","signature":"s"})", "no \"version\""},
      {R"({"version":2})", "\"version\" isn't text"},
      {R"({"version":"two"})", "isn't a semantic version"},
      {R"({"version":"0.2.0","notes":5,"url":"u","signature":"s"})", "\"notes\" isn't text"},
      {R"({"version":"0.2.0","platforms":[]})", "\"platforms\" isn't an object"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"u"}}})", "lacks \"url\" or \"signature\""},
      {R"({"version":"0.2.0","url":"u"})", "the release 0.2.0 has no download for linux-x86_64"},
      {R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "the release 0.2.0 has no download for linux-x86_64"},
  };
  for (auto& c : cases) {
    auto r = read_manifest(c.body, "0.1.5", "linux-x86_64");
    ASSERT_FALSE(r) << c.body;
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.body << " -> " << r.error().message();
  }
}

}  // namespace
