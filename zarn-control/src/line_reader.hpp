#pragma once
// The client's reader of the engine's lines, apart from the pipe so that it
// can be driven with bytes alone. Received bytes go into `space()` and are
// counted with `commit`; `next_line` then hands out each line without its
// line feed (and one carriage return before it), checked to be UTF-8 and to
// stay within the bound. A line cut short by the end of the stream is handed
// out as it is.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zarn/error.hpp"

namespace zarn::control::detail {

// A line (valid only until the next call), a line-level or read error, or the
// end of the stream (nullopt inside).
using LineItem = Result<std::optional<std::string_view>>;

class LineReader {
 public:
  static constexpr std::size_t kBufferBytes = 8192;

  explicit LineReader(std::size_t max_line_bytes);

  // Whether bytes, the end of the stream or a read failure wait to be served.
  bool input_ready() const { return begin_ < end_ || eof_ || failure_.has_value(); }

  // Room for the next read; asked for only once everything buffered has been
  // looked at.
  std::span<char> space();
  void commit(std::size_t bytes) { end_ += bytes; }
  void end_of_stream() { eof_ = true; }
  void read_failed(Error e) { failure_ = std::move(e); }

  // The next item, or nothing when more input is needed.
  std::optional<LineItem> next_line();

 private:
  void append(const char* data, std::size_t n);
  LineItem finish(std::string_view line, bool had_lf);

  std::size_t max_line_bytes_;
  // Bytes [begin_, end_) of `buffer_` are received but not yet looked at;
  // `pending_` holds the start of a line whose end has not come.
  std::array<char, kBufferBytes> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::string pending_;
  bool oversized_ = false;      // the pending line passed the bound: skipping to its end
  bool clear_pending_ = false;  // `pending_` was handed out as the last line
  bool eof_ = false;
  std::optional<Error> failure_;  // a read failure not yet reported
};

}  // namespace zarn::control::detail
