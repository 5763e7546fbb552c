/*
 * Checks that the line reader, given a byte bound, turns a line longer than the bound into a
 * single error item and then keeps reading, whether that line comes in one read, across reads or
 * at the end of the stream.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/line_reader.hpp"

namespace {

using zarn::control::detail::LineReader;

// Feeds `reads` one after the other, then the end of the stream, and writes
// down each item: the line, or "error: " and the error's text.
std::vector<std::string> items(std::size_t bound, const std::vector<std::string>& reads) {
  LineReader reader(bound);
  std::vector<std::string> out;
  std::size_t next = 0;
  for (;;) {
    // next_line answers in three layers: empty means more bytes are needed, an error is a refused
    // line, and an empty inner value marks the end of the stream, the only point where the loop
    // returns.
    auto item = reader.next_line();
    if (!item) {
      if (next == reads.size()) {
        reader.end_of_stream();
        continue;
      }
      auto space = reader.space();
      reads[next].copy(space.data(), space.size());
      reader.commit(reads[next++].size());
      continue;
    }
    if (!*item) {
      out.push_back("error: " + item->error().message());
    } else if (!**item) {
      return out;
    } else {
      out.emplace_back(***item);
    }
  }
}

TEST(LineReader, HoldsEveryLineToTheBoundHoweverItArrives) {
  const std::string too_long = "error: a line from the daemon is longer than 4 bytes";
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::vector<std::string> items;
  };
  // With bound 4, "abcd\r\n" is refused while "abcd\n" passes, since the carriage return counts
  // toward the bound even though "ab\r\n" yields just "ab".
  const Case cases[] = {
      {"within one read", {"abcde\nok\n"}, {too_long, "ok"}},
      {"across reads", {"abc", "de\nok\n"}, {too_long, "ok"}},
      {"at the end of the stream", {"ok\nabcde"}, {"ok", too_long}},
      {"at the bound, its carriage return counted", {"abcd\nabcd\r\nab\r\n"}, {"abcd", too_long, "ab"}},
  };
  for (const auto& c : cases) EXPECT_EQ(items(4, c.reads), c.items) << c.what;
}

}  // namespace
