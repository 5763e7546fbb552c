// The minisign verifier against signatures made by the minisign command, from
// the same table of files on both platforms.

#include "desktop/updater/base64.hpp"
#include "desktop/updater/minisign.hpp"
#include "updates/fixtures.hpp"

namespace zarn::testing {
namespace {

using namespace desktop::updater;

TEST(Minisign, VerifiesOnlyWhatTheReleaseKeySigned) {
  auto table = fixture_json("minisign-cases.json");
  auto key = decode_public_key(table["pubkey"].get<std::string>());
  ASSERT_TRUE(key) << key.error().message();
  ASSERT_GE(table["cases"].size(), 10u);
  for (auto& c : table["cases"]) {
    auto name = c["name"].get<std::string>();
    auto expected = c["error"].get<std::string>();
    auto result = verify(fixture_bytes(c["file"]), c["signature"].get<std::string>(), *key, c["version"]);
    if (expected.empty()) {
      EXPECT_TRUE(result) << name << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result) << name;
      EXPECT_NE(result.error().message().find(expected), std::string::npos) << name << ": " << result.error().message();
      EXPECT_EQ(result.error().kind(), ErrorKind::invalid_data) << name;
    }
  }
}

TEST(Minisign, TheOtherKeyRefusesTheReleaseSignature) {
  auto table = fixture_json("minisign-cases.json");
  auto other = decode_public_key(table["other_pubkey"].get<std::string>());
  ASSERT_TRUE(other);
  auto& valid = table["cases"][0];
  ASSERT_EQ(valid["error"], "");
  EXPECT_FALSE(verify(fixture_bytes(valid["file"]), valid["signature"].get<std::string>(), *other, "0.2.0"));
}

TEST(Base64, DecodesOnlyWholeCanonicalText) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"Zm9v", "foo"},
      {"Zm8=", "fo"},
      {"Zg==", "f"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Zm9", std::nullopt},        // not a multiple of four
      {"Zg=a", std::nullopt},       // padding before a digit
      {"Zg==Zm9v", std::nullopt},   // padding in the middle
      {"Zh==", std::nullopt},       // stray bits under the padding
      {"Zm9=", std::nullopt},       // likewise
      {"Zm 9", std::nullopt},       // not the alphabet
      {"Zm9v\n", std::nullopt},
  };
  for (auto& c : cases) {
    auto got = decode_base64(c.text);
    ASSERT_EQ(got.has_value(), c.bytes.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes) << c.text;
    }
  }
}

}  // namespace
}  // namespace zarn::testing
