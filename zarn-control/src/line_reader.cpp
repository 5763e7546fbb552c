#include "line_reader.hpp"

#include <cstdint>
#include <cstring>

#include "zarn/control/utf8.hpp"

namespace zarn::control::detail {

namespace {

// A partial-line buffer that grew beyond this for one line is released.
constexpr std::size_t kKeepPendingBelow = 64 * 1024;

// How many bytes at the start of `s` are ASCII, eight at a time: engine lines
// nearly always are, and then need no closer UTF-8 check.
std::size_t ascii_prefix(std::string_view s) {
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  std::size_t i = 0;
  for (; s.size() - i >= 8; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & kHigh) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

LineReader::LineReader(std::size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

std::span<char> LineReader::space() {
  begin_ = end_ = 0;
  return buffer_;
}

void LineReader::append(const char* data, std::size_t n) {
  if (oversized_) return;
  if (pending_.size() + n > max_line_bytes_) {
    oversized_ = true;
    std::string().swap(pending_);
    return;
  }
  pending_.append(data, n);
}

LineItem LineReader::finish(std::string_view line, bool had_lf) {
  if (oversized_) {
    oversized_ = false;
    return fail("a line from the daemon is longer than " + std::to_string(max_line_bytes_) + " bytes",
                ErrorKind::invalid_data);
  }
  if (had_lf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (auto bad = ascii_prefix(line) == line.size() ? std::nullopt : first_invalid_utf8(line)) {
    return fail("a line from the daemon is not valid UTF-8: invalid sequence at byte " + std::to_string(*bad),
                ErrorKind::invalid_data);
  }
  return std::optional<std::string_view>(line);
}

std::optional<LineItem> LineReader::next_line() {
  if (clear_pending_) {
    // The capacity of an unusually long line is given back, not kept.
    if (pending_.capacity() > kKeepPendingBelow)
      std::string().swap(pending_);
    else
      pending_.clear();
    clear_pending_ = false;
  }
  const char* data = buffer_.data();
  if (begin_ < end_) {
    const void* lf = std::memchr(data + begin_, '\n', end_ - begin_);
    if (lf != nullptr) {
      std::size_t at = static_cast<const char*>(lf) - data;
      std::size_t from = begin_;
      begin_ = at + 1;
      if (pending_.empty() && !oversized_) {
        // A whole line in one read is held to the bound as well.
        oversized_ = at - from > max_line_bytes_;
        return finish(std::string_view(data + from, at - from), true);
      }
      append(data + from, at - from);
      clear_pending_ = true;
      return finish(pending_, true);
    }
    append(data + begin_, end_ - begin_);
  }
  begin_ = end_ = 0;
  if (failure_) {
    Error e = std::move(*failure_);
    failure_.reset();
    return LineItem(fail(std::move(e)));
  }
  if (eof_) {
    if (!pending_.empty() || oversized_) {
      clear_pending_ = true;
      return finish(pending_, false);
    }
    return LineItem(std::nullopt);
  }
  return std::nullopt;
}

}  // namespace zarn::control::detail
