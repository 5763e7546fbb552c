// The client's line framing and its UTF-8 check, driven with bytes alone.
//
// The first bytes of the input choose the line bound and how the rest is cut
// into reads; the rest is the stream. What the reader hands out is compared
// with the same stream split at each line feed by hand: a line within the
// bound comes out whole (one carriage return before its line feed dropped)
// exactly when it is UTF-8 by an independent check, a longer one is refused,
// and nothing is lost, repeated or reordered. The UTF-8 check itself is
// compared with that independent check on the stream as a whole.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "line_reader.hpp"
#include "zarn/control/utf8.hpp"

namespace {

// UTF-8 by the letter: the length a lead byte announces, continuation bytes
// after it, and the code point in range, not a surrogate, not overlong.
std::optional<std::size_t> reference_invalid_at(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07;
    } else {
      return i;
    }
    if (s.size() - i < len) return i;
    for (std::size_t k = 1; k < len; ++k) {
      const unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return i;
      cp = cp << 6 | (c & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += len;
  }
  return std::nullopt;
}

struct Expected {
  std::string line;
  bool too_long;
  bool valid;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t bound = 1 + data[0] % 64;
  const std::uint8_t cuts = data[1];
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

  // The UTF-8 check alone, against the reference.
  const auto bad = zarn::first_invalid_utf8(stream);
  FUZZ_CHECK(bad == reference_invalid_at(stream));
  if (!stream.empty()) {
    const std::size_t n = zarn::utf8_sequence_length(stream);
    const auto head_bad = reference_invalid_at(stream.substr(0, std::max<std::size_t>(n, 1)));
    FUZZ_CHECK(n == 0 ? head_bad.has_value() : !head_bad);
  }

  // What the framing must give.
  std::vector<Expected> expected;
  for (std::string_view rest = stream; !rest.empty();) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    const bool too_long = line.size() > bound;
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    expected.push_back({std::string(line), too_long, !reference_invalid_at(line)});
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  }

  // What it gives, fed in reads of 1 to 16 bytes chosen by `cuts`.
  zarn::control::detail::LineReader reader(bound);
  std::size_t fed = 0, k = 0, read_no = 0;
  bool ended = false;
  for (;;) {
    auto item = reader.next_line();
    if (!item) {
      FUZZ_CHECK(!ended);
      if (fed == stream.size()) {
        reader.end_of_stream();
        ended = true;
        continue;
      }
      auto space = reader.space();
      std::size_t n = 1 + ((cuts >> (read_no++ % 8)) & 0x0F);
      n = std::min({n, space.size(), stream.size() - fed});
      std::copy_n(stream.data() + fed, n, space.data());
      reader.commit(n);
      fed += n;
      continue;
    }
    if (*item && !**item) break;  // the end of the stream
    FUZZ_CHECK(k < expected.size());
    const Expected& e = expected[k++];
    if (*item) {
      FUZZ_CHECK(!e.too_long && e.valid);
      FUZZ_CHECK(***item == e.line);
    } else {
      FUZZ_CHECK(e.too_long || !e.valid);
      const bool said_long = item->error().message().find("longer than") != std::string::npos;
      FUZZ_CHECK(said_long == e.too_long);
    }
  }
  FUZZ_CHECK(ended && k == expected.size());
  return 0;
}
