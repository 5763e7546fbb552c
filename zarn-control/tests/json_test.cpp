/*
 * Checks zarn::json::Document::parse and append_quoted. Numbers are classified as unsigned,
 * negative or floating, and string escapes decode to UTF-8. Object members keep source order and
 * duplicates, and byte offsets map to line and column positions. Malformed input yields set error
 * texts, nesting stops at 127, and quoted output parses back to the same bytes.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "zarn/control/json.hpp"

namespace {

using zarn::json::Document;
using zarn::json::Type;

// Integers that fit in uint64 are unsigned and those that fit in int64 are negative. Anything one
// step beyond (2^64, or -2^63-1) becomes floating, as do "-0", fractions and exponents. Underflow
// yields a zero whose sign signbit confirms, while overflow to infinity is refused.
TEST(JsonDocument, ClassifiesNumbersExactly) {
  struct Case {
    std::string text;
    Type type;
    double value;
  };
  const Case cases[] = {
      {"0", Type::unsigned_integer, 0},
      {"18446744073709551615", Type::unsigned_integer, 18446744073709551615.0},
      {"18446744073709551616", Type::floating, 18446744073709551616.0},
      {"-1", Type::negative_integer, -1},
      {"-9223372036854775808", Type::negative_integer, -9223372036854775808.0},
      {"-9223372036854775809", Type::floating, -9223372036854775809.0},
      {"-0", Type::floating, -0.0},
      {"1.0", Type::floating, 1.0},
      {"1e3", Type::floating, 1000.0},
      {"1E+3", Type::floating, 1000.0},
      {"25e-1", Type::floating, 2.5},
      {"0.1", Type::floating, 0.1},
      {"1e-400", Type::floating, 0.0},
      {"-1e-400", Type::floating, -0.0},
      {"1e99999999999999", Type::floating, INFINITY},  // refused below
  };
  for (const auto& c : cases) {
    auto doc = Document::parse(c.text);
    if (std::isinf(c.value)) {
      ASSERT_FALSE(doc) << c.text;
      EXPECT_EQ(doc.error().what, zarn::json::errors::number_out_of_range);
      continue;
    }
    ASSERT_TRUE(doc) << c.text << ": " << doc.error().text();
    auto v = doc->root();
    EXPECT_EQ(v.type(), c.type) << c.text;
    EXPECT_EQ(v.as_double(), c.value) << c.text;
    EXPECT_EQ(std::signbit(v.as_double()), std::signbit(c.value)) << c.text;
  }
  auto big = Document::parse("18446744073709551615");
  // The exact accessors keep 2^64-1 and INT64_MIN, which as_double can only round.
  EXPECT_EQ(big->root().as_unsigned(), 18446744073709551615u);
  auto low = Document::parse("-9223372036854775808");
  EXPECT_EQ(low->root().as_negative(), INT64_MIN);
}

TEST(JsonDocument, DecodesStrings) {
  struct Case {
    std::string text;
    std::string value;
  };
  const Case cases[] = {
      {R"("")", ""},
      {R"("plain é €")", "plain é €"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "Aé€"},
      {R"("\ud83d\ude00 and \uD834\uDD1E")", "\xF0\x9F\x98\x80 and \xF0\x9D\x84\x9E"},
      {R"("\u0000")", std::string("\0", 1)},
      {"\"a\xE2\x80\xA8z\"", "a\xE2\x80\xA8z"},
  };
  for (const auto& c : cases) {
    auto doc = Document::parse(c.text);
    ASSERT_TRUE(doc) << c.text << ": " << doc.error().text();
    EXPECT_EQ(doc->root().as_string(), c.value) << c.text;
  }
}

TEST(JsonDocument, KeepsMembersInOrderWithDuplicates) {
  auto doc = Document::parse(R"({"b":1,"a":[true,false,null],"b":{"c":"\u0063"}})");
  ASSERT_TRUE(doc);
  auto root = doc->root();
  ASSERT_EQ(root.type(), Type::object);
  ASSERT_EQ(root.size(), 3u);
  std::vector<std::string> keys;
  for (auto m : root.members()) keys.emplace_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
  auto a = root.at(1);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_TRUE(a.at(0).as_bool());
  EXPECT_FALSE(a.at(1).as_bool());
  EXPECT_TRUE(a.at(2).is_null());
  // find gives the last member of that name
  EXPECT_EQ(root.find("b")->find("c")->as_string(), "c");
  EXPECT_FALSE(root.find("z"));
  // offsets of values and keys
  EXPECT_EQ(root.find("b")->begin_offset(), 33u);
  EXPECT_EQ(root.find("b")->end_offset(), 47u);
  EXPECT_EQ((*root.members().begin()).key_end_offset, 4u);
}

TEST(JsonDocument, ReadsWholeMultiLineDocuments) {
  // A UTF-8 byte order mark is not skipped, so it is rejected at the first byte.
  auto doc = Document::parse("\xEF\xBB\xBF{}");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().text(), "expected value at line 1 column 1");

  auto ok = Document::parse("\r\n\t{\r\n  \"sharing_limit\": 5\r\n}\n\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->root().find("sharing_limit")->as_unsigned(), 5u);
  EXPECT_EQ(ok->position_of(ok->root().find("sharing_limit")->end_offset()), (zarn::json::Position{3, 20}));

  struct Case {
    std::string text;
    std::string error;
  };
  // Error columns include the offending byte, so a fault at the first byte is column 1 and EOF
  // just after a newline is column 0. Comments of either style are rejected.
  const Case cases[] = {
      {"{\n  \"a\": 1,\n}", "trailing comma at line 3 column 1"},
      {"{\n  \"a\": 1\n  \"b\": 2\n}", "expected `,` or `}` at line 3 column 3"},
      {"{\n  \"a\": 1\n}\nx", "trailing characters at line 4 column 1"},
      {"{\n  \"a\": [1,\n", "EOF while parsing a value at line 3 column 0"},
      {"{\n  \"a\": \"x\ny\"\n}", "control character (\\u0000-\\u001F) found while parsing a string at line 3 column 0"},
      {"[1] // note", "trailing characters at line 1 column 5"},
      {"/* c */ 1", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto d = Document::parse(c.text);
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().text(), c.error) << testing::PrintToString(c.text);
  }
}

// Each '[' adds one level, so the 128th bracket, at column 128, exceeds the limit.
TEST(JsonDocument, NestingLimitIs127) {
  std::string ok(127, '['), bad(128, '[');
  ok += std::string(127, ']');
  bad += std::string(128, ']');
  EXPECT_TRUE(Document::parse(ok));
  auto d = Document::parse(bad);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "recursion limit exceeded at line 1 column 128");
}

TEST(AppendQuoted, EscapesControlsQuoteAndBackslashOnly) {
  std::string out;
  zarn::json::append_quoted(out, std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f é", 14));
  EXPECT_EQ(out, "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é\"");
  // and it reads back unchanged
  auto doc = Document::parse(out);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root().as_string(), std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f é", 14));
}

}  // namespace
