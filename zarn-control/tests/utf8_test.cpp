/*
 * Tests zarn::first_invalid_utf8, which returns the byte offset where the first ill-formed UTF-8
 * sequence starts, or nullopt for valid input. One test runs hand-built byte strings covering
 * encoding boundaries, overlongs, surrogates, out-of-range values and truncation. The other scans
 * every file in a JSON conformance suite's parsing directory and requires the flagged names to
 * equal a fixed set.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "zarn/control/utf8.hpp"

namespace {

TEST(FirstInvalidUtf8, FindsWhereTheFirstBadSequenceBegins) {
  struct Case {
    std::string text;
    std::optional<std::size_t> bad;
  };
  // Offsets point at the lead byte of the bad sequence, not where the error shows: in
  // "ok\xE2\x82z" the fault appears at 'z', index 4, yet 2 is expected. The length-3 string keeps
  // its embedded NUL, which counts as valid.
  const Case cases[] = {
      {"", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"\x7F", std::nullopt},
      {"\xC2\x80\xDF\xBF", std::nullopt},                    // U+0080, U+07FF
      {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", std::nullopt},  // U+0800, U+D7FF, U+E000, U+FFFF
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", std::nullopt},    // U+10000, U+10FFFF
      {"\xC2\x85\xE2\x80\xA8", std::nullopt},                // U+0085, U+2028
      {"ab\x80", 2},                                         // stray continuation
      {"a\xC0\xAF", 1},                                      // overlong "/"
      {"a\xC1\xBF", 1},                                      // overlong
      {"\xE0\x9F\xBF", 0},                                   // overlong 3-byte
      {"\xF0\x8F\xBF\xBF", 0},                               // overlong 4-byte
      {"x\xED\xA0\x80", 1},                                  // U+D800
      {"x\xED\xBF\xBF", 1},                                  // U+DFFF
      {"\xF4\x90\x80\x80", 0},                               // U+110000
      {"\xF5\x80\x80\x80", 0},
      {"\xFF", 0},
      {"ok\xE2\x82", 2},                                     // cut short at the end
      {"ok\xE2\x82z", 2},                                    // cut short before ASCII
      {"\xC3\xA9\xC3", 2},
  };
  // The loop has no case labels, so PrintToString puts the input bytes in each failure message.
  for (const auto& c : cases) EXPECT_EQ(zarn::first_invalid_utf8(c.text), c.bad) << testing::PrintToString(c.text);
}

// The conformance suite's files that are not UTF-8, and only those, are
// flagged.
TEST(FirstInvalidUtf8, FlagsExactlyTheSuitesNonUtf8Files) {
  // Names are compared exactly, so any suite file added or renamed that fails the check breaks the
  // test until it is listed here.
  const std::set<std::string> not_utf8 = {
      "i_string_UTF-16LE_with_BOM.json",
      "i_string_UTF-8_invalid_sequence.json",
      "i_string_UTF8_surrogate_U+D800.json",
      "i_string_invalid_utf-8.json",
      "i_string_iso_latin_1.json",
      "i_string_lone_utf8_continuation_byte.json",
      "i_string_not_in_unicode_range.json",
      "i_string_overlong_sequence_2_bytes.json",
      "i_string_overlong_sequence_6_bytes.json",
      "i_string_overlong_sequence_6_bytes_null.json",
      "i_string_truncated-utf-8.json",
      "i_string_utf16BE_no_BOM.json",
      "i_string_utf16LE_no_BOM.json",
      "n_array_a_invalid_utf8.json",
      "n_array_invalid_utf8.json",
      "n_number_invalid-utf-8-in-bigger-int.json",
      "n_number_invalid-utf-8-in-exponent.json",
      "n_number_invalid-utf-8-in-int.json",
      "n_number_real_with_invalid_utf8_after_e.json",
      "n_object_lone_continuation_byte_in_key_and_trailing_comma.json",
      "n_string_invalid-utf-8-in-escape.json",
      "n_string_invalid_utf8_after_escape.json",
      "n_structure_incomplete_UTF8_BOM.json",
      "n_structure_lone-invalid-utf-8.json",
      "n_structure_single_eacute.json",
  };
  std::set<std::string> flagged;
  // The directory order is unspecified, which collecting into a set makes irrelevant.
  for (const auto& entry : std::filesystem::directory_iterator(ZARN_SOURCE_DIR "/zarn-control/tests/data/json-test-suite/test_parsing/")) {
    // Binary mode hands the bytes over without newline translation.
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only whether a bad offset exists matters here, not where it is.
    if (zarn::first_invalid_utf8(text)) flagged.insert(entry.path().filename().string());
  }
  EXPECT_EQ(flagged, not_utf8);
}

}  // namespace
