/*
 * Parses JSON text into a flat array of nodes and writes JSON strings back out. The Reader moves a
 * cursor `pos_` through the text and appends nodes in preorder. Each node's `end` is the index
 * just past its last descendant, so Value can step over a whole subtree in one hop. A string
 * without escapes is recorded as an offset into the source text; an escaped string is decoded into
 * the tree's arena and flagged. Document::parse keeps the text and the tree on the heap, runs
 * read_value and then finish, and returns the first SyntaxError that was recorded.
 */
#include "zarn/control/json.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include "zarn/control/utf8.hpp"

namespace zarn::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for any non-hex character; read_hex4 treats that as an invalid escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes in a string that need a closer look: quote, backslash, controls and
// non-ASCII.
struct StringTable {
  bool special[256];
  constexpr StringTable() : special() {
    // For example, 0x1F and 0x80 are flagged, while a space (0x20) and DEL (0x7F) are not.
    for (int i = 0; i < 256; ++i) special[i] = i < 0x20 || i == '"' || i == '\\' || i >= 0x80;
  }
};
constexpr StringTable kStringTable;

}  // namespace

// ---- positions ----------------------------------------------------------------

Position position_at(std::string_view text, std::size_t index) {
  // The index is clamped, so an offset one past the end (as fail_next can produce) reports the end
  // of the text.
  index = std::min(index, text.size());
  std::size_t start_of_line = 0;
  std::size_t line = 1;
  for (std::size_t i = 0; i < index; ++i) {
    if (text[i] == '\n') {
      ++line;
      start_of_line = i + 1;
    }
  }
  return Position{line, index - start_of_line};
}

std::string position_suffix(Position p) {
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

std::string SyntaxError::text() const { return std::string(what) + position_suffix(position); }

// ---- values -------------------------------------------------------------------

double Value::as_double() const {
  // Integers are widened to double, so magnitudes above 2^53 are rounded.
  const auto& n = tree_->node(index_);
  switch (n.type) {
    case Type::unsigned_integer: return static_cast<double>(n.u);
    case Type::negative_integer: return static_cast<double>(n.i);
    default: return n.d;
  }
}
std::size_t Value::begin_offset() const { return tree_->node(index_).begin; }
std::size_t Value::end_offset() const { return tree_->node(index_).stop; }

// The first child sits right after its parent, and each sibling hop follows `end`. In [[1,2],3]
// the nodes are 0 (outer), 1 (inner, end 4), 2, 3 and 4, so at(1) goes from node 1 to node 4. The
// cost grows with i.
Value Value::at(std::size_t i) const {
  std::uint32_t child = index_ + 1;
  for (; i > 0; --i) child = tree_->node(child).end;
  return Value(tree_, child);
}

// Every member is scanned and the last match is kept, so a duplicated key resolves to its last
// occurrence.
std::optional<Value> Value::find(std::string_view key) const {
  std::optional<Value> found;
  for (const auto& m : members())
    if (m.key == key) found = m.value;
  return found;
}

// clear keeps the capacity of the node vector and the arena for reuse; release gives that memory
// back by swapping with empty containers.
void Tree::clear(std::string_view text) {
  text_ = text;
  nodes_.clear();
  arena_.clear();
}

void Tree::release() {
  text_ = {};
  std::vector<Node>().swap(nodes_);
  std::string().swap(arena_);
}

// ---- the reader -----------------------------------------------------------------

Reader::Reader(Tree& tree) : tree_(tree), text_(tree.text()) {}

// Records the cursor itself as the error offset and returns false, so callers can write `return
// fail_here(...)`.
bool Reader::fail_here(std::string_view what) {
  error_ = SyntaxError{what, pos_, position_at(text_, pos_)};
  return false;
}

// Records the offset one past the cursor, clamped to the text length, so an error found at the
// very end stays inside the text.
bool Reader::fail_next(std::string_view what) {
  std::size_t index = std::min(text_.size(), pos_ + 1);
  error_ = SyntaxError{what, index, position_at(text_, index)};
  return false;
}

std::string_view Reader::view(StringRef s) const { return tree_.str(s.off, s.len, s.escaped); }

bool Reader::open() {
  // Every array or object spends one unit of depth. When the budget reaches zero, the unit is
  // restored before failing, so the counter stays balanced.
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return fail_next(errors::recursion_limit);
  }
  ++pos_;
  return true;
}

// The first letter has already been consumed by scan_scalar. A mismatch is reported just past the
// wrong character.
bool Reader::read_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail_here(errors::eof_value);
    if (text_[pos_++] != expected) return fail_here(errors::expected_ident);
  }
  return true;
}

bool Reader::read_number(Scalar& out) {
  // A local cursor: stores through `data` could otherwise alias the member.
  std::size_t p = pos_;
  const std::size_t start = p;
  const std::size_t n = text_.size();
  const char* data = text_.data();
  bool negative = false;
  // The caller peeked a '-' or a digit, so `data[p]` exists here.
  if (data[p] == '-') {
    negative = true;
    ++p;
  }
  if (p >= n) return pos_ = p, fail_here(errors::eof_value);
  char c = data[p++];
  std::uint64_t significand = 0;
  bool too_long = false;   // digits beyond u64 (significand is then unused)
  bool nonzero = false;    // some digit other than 0
  long long magnitude = 0; // decimal order of the first significant digit, roughly
  // A leading zero may not be followed by another digit: "01" is refused, while "0" and "0.5"
  // pass.
  if (c == '0') {
    if (p < n && is_digit(data[p])) return pos_ = p, fail_next(errors::invalid_number);
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<std::uint64_t>(c - '0');
    nonzero = true;
    const std::size_t first = p - 1;
    // Nineteen digits always fit in 64 bits; only longer numbers need checks.
    const std::size_t unchecked = first + 19 < n ? first + 19 : n;
    while (p < unchecked && is_digit(data[p])) {
      significand = significand * 10 + static_cast<std::uint64_t>(data[p] - '0');
      ++p;
    }
    // Digits past the nineteenth are checked for overflow. Once `too_long` is set they are still
    // consumed, and from_chars parses the whole token later.
    while (p < n && is_digit(data[p])) {
      auto d = static_cast<std::uint64_t>(data[p] - '0');
      if (!too_long) {
        std::uint64_t times_ten = 0;
        too_long = __builtin_mul_overflow(significand, std::uint64_t{10}, &times_ten) ||
                   __builtin_add_overflow(times_ten, d, &significand);
      }
      ++p;
    }
    // The count of integer digits, for example 3 for "123".
    magnitude = static_cast<long long>(p - first);
  } else {
    return pos_ = p, fail_here(errors::invalid_number);
  }

  bool is_float = false;
  if (p < n && data[p] == '.') {
    ++p;
    std::size_t digits = 0;
    while (p < n && is_digit(data[p])) {
      // Only reached when the integer part was zero. For "0.004" the first nonzero digit comes
      // after two zeros, so magnitude becomes -2.
      if (data[p] != '0' && !nonzero) {
        nonzero = true;
        magnitude = -static_cast<long long>(digits);
      }
      ++digits;
      ++p;
    }
    // "1." is refused; when nothing follows the dot, the error is reported as end of input.
    if (digits == 0) return pos_ = p, fail_next(p < n ? errors::invalid_number : errors::eof_value);
    is_float = true;
  }
  if (p < n && (data[p] == 'e' || data[p] == 'E')) {
    ++p;
    bool positive_exp = true;
    if (p < n && (data[p] == '+' || data[p] == '-')) {
      positive_exp = data[p] == '+';
      ++p;
    }
    if (p >= n) return pos_ = p, fail_here(errors::eof_value);
    char e = data[p++];
    if (!is_digit(e)) return pos_ = p, fail_here(errors::invalid_number);
    std::int32_t exp = e - '0';
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    while (p < n && is_digit(data[p])) {
      std::int32_t d = data[p] - '0';
      ++p;
      // Checks whether exp * 10 + d would pass INT32_MAX before computing it.
      if (exp >= kMax / 10 && (exp > kMax / 10 || d > kMax % 10)) {
        // An exponent beyond 32 bits: infinity is refused, the rest is zero.
        if (nonzero && positive_exp) return pos_ = p, fail_here(errors::number_out_of_range);
        while (p < n && is_digit(data[p])) ++p;
        out.type = Type::floating;
        out.d = negative ? -0.0 : 0.0;
        return pos_ = p, true;
      }
      exp = exp * 10 + d;
    }
    // The rough decimal exponent of the value: 1.5e400 gives 401, and 1e-400 gives -399.
    magnitude += positive_exp ? exp : -static_cast<long long>(exp);
    is_float = true;
  }

  // Integers that fit are stored exactly. "-0" has a significand of 0, so it falls through and
  // becomes the floating value -0.0.
  if (!is_float && !too_long) {
    if (!negative) {
      out.type = Type::unsigned_integer;
      out.u = significand;
      return pos_ = p, true;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    // 2^63 is the magnitude of INT64_MIN, which cannot be negated from a positive int64, so it is
    // set directly. "-9223372036854775808" parses as a negative integer, while one more digit of
    // magnitude makes it floating.
    if (significand != 0 && significand <= kMinMagnitude) {
      out.type = Type::negative_integer;
      out.i = significand == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(significand);
      return pos_ = p, true;
    }
  }
  double value = 0;
  // from_chars parses the whole token, including the sign, so long or fractional numbers round
  // correctly.
  auto r = std::from_chars(data + start, data + p, value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // An out-of-range result with a positive magnitude is an overflow and is refused; any other
    // out-of-range result is an underflow and becomes a signed zero.
    if (nonzero && magnitude > 0) return pos_ = p, fail_here(errors::number_out_of_range);
    value = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || value == std::numeric_limits<double>::infinity() ||
             value == -std::numeric_limits<double>::infinity()) {
    return pos_ = p, fail_here(errors::number_out_of_range);
  }
  out.type = Type::floating;
  out.d = value;
  return pos_ = p, true;
}

// Needs `pos_` to be at most the text size. All four characters are consumed before an invalid
// digit is reported, so the error points past them.
bool Reader::read_hex4(std::uint32_t& out) {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail_here(errors::eof_string);
  }
  int v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(text_[pos_ + static_cast<std::size_t>(k)]);
    if (h < 0) ok = false;
    v = v * 16 + (h < 0 ? 0 : h);
  }
  pos_ += 4;
  if (!ok) return fail_here(errors::invalid_escape);
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool Reader::read_escape() {
  // Decoded bytes are appended straight to the arena, after the raw run that read_string_rest
  // copied there.
  std::string& out = tree_.arena_;
  if (pos_ >= text_.size()) return fail_here(errors::eof_string);
  char c = text_[pos_++];
  switch (c) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': break;
    default: return fail_here(errors::invalid_escape);
  }
  std::uint32_t n1 = 0;
  if (!read_hex4(n1)) return false;
  // A trailing surrogate with no leading half before it is refused.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_here(errors::lone_leading_surrogate);
  // Any code point outside the surrogate range is encoded as UTF-8 directly.
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    zarn::append_utf8(out, n1);
    return true;
  }
  // A leading surrogate: its trailing half must follow as another \u escape.
  for (char expected : {'\\', 'u'}) {
    if (pos_ >= text_.size()) return fail_here(errors::eof_string);
    if (text_[pos_++] != expected) return fail_here(errors::unexpected_end_of_hex_escape);
  }
  std::uint32_t n2 = 0;
  if (!read_hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here(errors::lone_leading_surrogate);
  zarn::append_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

// The first byte at or after `p` that needs a closer look, or `n`.
inline std::size_t skip_plain(const char* data, std::size_t n, std::size_t p) {
  // Eight bytes at a time while that many are left.
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  // Works eight bytes at a time, flagging bytes with the high bit set, bytes below 0x20, quotes
  // and backslashes.
  while (n - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, data + p, 8);
    auto zero_byte = [&](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    // Exact for the lowest flagged byte (borrows only spill upwards).
    std::uint64_t special = (w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) | zero_byte(w ^ (kOnes * '"')) |
                            zero_byte(w ^ (kOnes * '\\'));
    if (special != 0) {
      // On a big-endian machine the lowest address is the highest byte of the word, so the loop
      // stops and the byte loop below finds the exact position.
      if constexpr (std::endian::native == std::endian::little)
        return p + (static_cast<std::size_t>(std::countr_zero(special)) >> 3);
      break;
    }
    p += 8;
  }
  while (p < n && !kStringTable.special[static_cast<unsigned char>(data[p])]) ++p;
  return p;
}

// Expects `pos_` just past the opening quote. If the first special byte is the closing quote, the
// string points into the source text with no copy.
bool Reader::read_string(StringRef& ref) {
  // Most strings are plain ASCII up to their closing quote.
  const char* data = text_.data();
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  const std::size_t p = skip_plain(data, n, start);
  if (p < n && data[p] == '"') {
    ref = StringRef{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(p - start), false};
    pos_ = p + 1;
    return true;
  }
  // Otherwise the scan resumes at the first special byte, and the bytes before it are not scanned
  // again.
  pos_ = p;
  return read_string_rest(start, ref);
}

// Each raw run from `start` up to an escape is copied into the arena, followed by the decoded
// escape, and `start` then moves past the escape. The first escape fixes `arena_start`, so the
// finished string spans that point to the end of the arena.
bool Reader::read_string_rest(std::size_t start, StringRef& ref) {
  const std::size_t n = text_.size();
  const char* data = text_.data();
  bool escaped = false;
  bool bad_utf8 = false;
  std::size_t arena_start = 0;
  for (;;) {
    for (;;) {
      pos_ = skip_plain(data, n, pos_);
      if (pos_ >= n) return fail_here(errors::eof_string);
      auto c = static_cast<unsigned char>(data[pos_]);
      // A non-ASCII byte starts a sequence whose length is checked. An invalid byte is stepped
      // over as a single byte and remembered, and scanning continues to the closing quote.
      if (c < 0x80) break;
      std::size_t len = utf8_sequence_length(text_.substr(pos_));
      if (len == 0) {
        bad_utf8 = true;
        len = 1;
      }
      pos_ += len;
    }
    char c = data[pos_];
    if (c == '"') {
      if (escaped) {
        // Copies the last raw run, the bytes since the final escape.
        tree_.arena_.append(data + start, pos_ - start);
        ref = StringRef{static_cast<std::uint32_t>(arena_start),
                        static_cast<std::uint32_t>(tree_.arena_.size() - arena_start), true};
      } else {
        ref = StringRef{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(pos_ - start), false};
      }
      ++pos_;
      // Text that is not UTF-8 is refused once the whole string is read.
      if (bad_utf8) return fail_here(errors::invalid_code_point);
      return true;
    }
    if (c == '\\') {
      if (!escaped) {
        escaped = true;
        arena_start = tree_.arena_.size();
      }
      tree_.arena_.append(data + start, pos_ - start);
      ++pos_;
      if (!read_escape()) return false;
      start = pos_;
      continue;
    }
    // The only byte left is a control character below 0x20; the error is reported just past it.
    ++pos_;
    return fail_here(errors::control_character);
  }
}

// `c` is the peeked character, or -1 at the end of input. For a bracket only the type is set and
// the cursor does not move, because read_value handles containers itself.
bool Reader::scan_scalar(int c, Scalar& s) {
  switch (c) {
    case -1: return fail_next(errors::eof_value);
    case 'n':
      ++pos_;
      s.type = Type::null;
      return read_ident("ull");
    case 't':
      ++pos_;
      s.type = Type::boolean;
      s.b = true;
      return read_ident("rue");
    case 'f':
      ++pos_;
      s.type = Type::boolean;
      s.b = false;
      return read_ident("alse");
    case '"':
      ++pos_;
      s.type = Type::string;
      return read_string(s.s);
    case '[': s.type = Type::array; return true;
    case '{': s.type = Type::object; return true;
    default:
      if (c == '-' || is_digit(static_cast<char>(c))) return read_number(s);
      return fail_next(errors::expected_value);
  }
}

bool Reader::read_scalar(Scalar& out) {
  // Resets `out` so no field from an earlier call carries over.
  out = Scalar{};
  return scan_scalar(peek(), out);
}

bool Reader::read_value(std::uint32_t& index) {
  int c = peek();
  if (c < 0) return fail_next(errors::eof_value);
  const std::size_t begin = pos_;
  if (c == '[' || c == '{') {
    if (!open()) return false;
    // The container's node is appended before its children, which keeps the array in preorder.
    index = begin_node(c == '[' ? Type::array : Type::object, begin);
    std::uint32_t count = 0;
    if (!(c == '[' ? read_array(count) : read_object(count))) return false;
    close();
    ++pos_;  // the closing bracket, seen by next_element / next_key
    // The node is fetched again by index, because appending children may have reallocated
    // `nodes_`.
    Tree::Node& node = tree_.nodes_[index];
    node.end = static_cast<std::uint32_t>(tree_.nodes_.size());
    node.count = count;
    node.stop = pos_;
    return true;
  }
  Scalar s;
  if (!scan_scalar(c, s)) return false;
  index = static_cast<std::uint32_t>(tree_.nodes_.size());
  Tree::Node& node = tree_.nodes_.emplace_back();
  node.type = s.type;
  node.begin = begin;
  node.stop = pos_;
  // A scalar has no descendants, so its subtree ends at the next index.
  node.end = index + 1;
  switch (s.type) {
    case Type::boolean: node.b = s.b; break;
    case Type::unsigned_integer: node.u = s.u; break;
    case Type::negative_integer: node.i = s.i; break;
    case Type::floating: node.d = s.d; break;
    case Type::string:
      node.s.off = s.s.off;
      node.s.len = s.s.len;
      node.str_escaped = s.s.escaped;
      break;
    default: break;
  }
  return true;
}

// No comma is needed before the first element, so "[]" ends at once; later elements each need a
// comma.
Reader::Step Reader::next_element(bool first) {
  int c = peek();
  if (c == ']') return Step::end;
  if (c < 0) return fail_next(errors::eof_list), Step::failed;
  if (!first) {
    if (c != ',') return fail_next(errors::expected_list_comma_or_end), Step::failed;
    ++pos_;
    c = peek();
    // Refuses a trailing comma, as in "[1,]".
    if (c == ']') return fail_next(errors::trailing_comma), Step::failed;
    if (c < 0) return fail_next(errors::eof_value), Step::failed;
  }
  return Step::item;
}

// Follows the same comma rules as next_element, but each item must begin with a quoted key, which
// is read with read_string.
Reader::Step Reader::next_key(bool first, StringRef& key) {
  int c = peek();
  if (c == '}') return Step::end;
  if (c < 0) return fail_next(errors::eof_object), Step::failed;
  if (!first) {
    if (c != ',') return fail_next(errors::expected_object_comma_or_end), Step::failed;
    ++pos_;
    c = peek();
  }
  if (c == '"') {
    ++pos_;
    return read_string(key) ? Step::item : Step::failed;
  }
  if (c == '}') return fail_next(errors::trailing_comma), Step::failed;
  if (c < 0) return fail_next(errors::eof_value), Step::failed;
  return fail_next(errors::key_must_be_string), Step::failed;
}

bool Reader::colon() {
  int c = peek();
  if (c == ':') {
    ++pos_;
    return true;
  }
  return fail_next(c < 0 ? errors::eof_object : errors::expected_colon);
}

// Returns true only when the closing bracket is reached; `count` grows by one per element.
bool Reader::read_array(std::uint32_t& count) {
  for (bool first = true;; first = false) {
    Step more = next_element(first);
    if (more != Step::item) return more == Step::end;
    std::uint32_t v;
    if (!read_value(v)) return false;
    ++count;
  }
}

// The key is attached after its value's node exists. `key_end` is the offset just past the key's
// closing quote.
bool Reader::read_object(std::uint32_t& count) {
  for (bool first = true;; first = false) {
    StringRef key;
    Step more = next_key(first, key);
    if (more != Step::item) return more == Step::end;
    std::size_t key_end = pos_;
    if (!colon()) return false;
    std::uint32_t v;
    if (!read_value(v)) return false;
    set_key(v, key, key_end);
    ++count;
  }
}

// Leaves `end`, `count` and `stop` for the caller to fill once the children are read.
std::uint32_t Reader::begin_node(Type type, std::size_t begin_offset) {
  auto index = static_cast<std::uint32_t>(tree_.nodes_.size());
  Tree::Node& node = tree_.nodes_.emplace_back();
  node.type = type;
  node.begin = begin_offset;
  return index;
}

// Counts the direct children by hopping along `end` from index + 1. For [[1,2],3] at index 0 the
// hops visit nodes 1 and 4, so the count is 2.
void Reader::end_node(std::uint32_t index, std::size_t end_offset) {
  auto& nodes = tree_.nodes_;
  const auto end = static_cast<std::uint32_t>(nodes.size());
  std::uint32_t count = 0;
  for (std::uint32_t child = index + 1; child < end; child = nodes[child].end) ++count;
  Tree::Node& node = nodes[index];
  node.end = end;
  node.count = count;
  node.stop = end_offset;
}

void Reader::set_key(std::uint32_t n, StringRef key, std::size_t key_end) {
  Tree::Node& node = tree_.nodes_[n];
  node.key_off = key.off;
  node.key_len = key.len;
  node.key_escaped = key.escaped;
  node.key_end = key_end;
}

// The text is refused if peek still yields a character after the root value.
bool Reader::finish() {
  if (peek() >= 0) return fail_next(errors::trailing_characters);
  return true;
}

// ---- documents ------------------------------------------------------------------

Document::Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

tl::expected<Document, SyntaxError> Document::parse(std::string text) {
  Document doc;
  // The text and the tree live on the heap, so the tree's view of the text stays valid when the
  // Document is moved.
  doc.text_ = std::make_unique<std::string>(std::move(text));
  doc.tree_ = std::make_unique<Tree>();
  doc.tree_->clear(*doc.text_);
  Reader reader(*doc.tree_);
  std::uint32_t root = 0;
  // The first failure short-circuits, and its recorded error is returned.
  if (!reader.read_value(root) || !reader.finish()) return tl::unexpected(reader.error());
  return doc;
}

// ---- writing --------------------------------------------------------------------

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // `run` marks the start of bytes not yet copied; they are appended in bulk whenever an escape is
  // needed.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Any byte from 0x20 up, except a quote or a backslash, is passed through unchanged, including
    // non-ASCII bytes and DEL.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

}  // namespace zarn::json
