// The public JSON conformance suite: y_ files must be read, n_ files refused,
// i_ files either way; through the reader alone and through the message
// decoder, which may refuse a well-formed file only as a message (missing
// field, invalid type, ...), never with a syntax error.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zarn/control/json.hpp"
#include "zarn/control/protocol.hpp"
#include "zarn/control/utf8.hpp"

namespace {

struct SuiteFile {
  std::string name;
  std::string text;
};

std::vector<SuiteFile> suite() {
  std::vector<SuiteFile> files;
  for (const auto& entry : std::filesystem::directory_iterator(ZARN_SOURCE_DIR "/zarn-control/tests/data/json-test-suite/test_parsing/")) {
    std::ifstream in(entry.path(), std::ios::binary);
    files.push_back({entry.path().filename().string(),
                     std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
  }
  return files;
}

bool is_syntax_error(const std::string& message) {
  for (std::string_view what :
       {"EOF while parsing", "expected `", "expected ident", "expected value", "invalid escape", "invalid number",
        "number out of range", "invalid unicode code point", "control character", "key must be a string",
        "lone leading surrogate", "trailing comma", "trailing characters", "unexpected end of hex escape",
        "recursion limit exceeded"})
    if (message.rfind(what, 0) == 0) return true;
  return false;
}

TEST(ConformanceSuite, ReaderAcceptsYesAndRefusesNo) {
  auto files = suite();
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    auto doc = zarn::json::Document::parse(f.text);
    if (f.name[0] == 'y') {
      EXPECT_TRUE(doc) << f.name << ": " << doc.error().text();
    } else if (f.name[0] == 'n') {
      EXPECT_FALSE(doc) << f.name;
    }
  }
}

TEST(ConformanceSuite, DecoderNeverTakesNoFilesAndNeverMisreadsYesFiles) {
  for (const auto& f : suite()) {
    if (zarn::first_invalid_utf8(f.text)) continue;  // the line reader refuses these
    auto msg = zarn::control::decode_server_msg(f.text);
    if (f.name[0] == 'n') {
      EXPECT_FALSE(msg) << f.name;
    } else if (f.name[0] == 'y') {
      ASSERT_FALSE(msg) << f.name << " is not a message";
      EXPECT_FALSE(is_syntax_error(msg.error().message())) << f.name << ": " << msg.error().message();
    }
  }
}

}  // namespace
