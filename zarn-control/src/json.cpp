#include "zarn/control/json.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "zarn/control/utf8.hpp"

namespace zarn::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Bytes in a string that need a closer look: quote, backslash, controls and
// non-ASCII.
struct StringTable {
  bool special[256];
  constexpr StringTable() : special() {
    for (int i = 0; i < 256; ++i) special[i] = i < 0x20 || i == '"' || i == '\\' || i >= 0x80;
  }
};
constexpr StringTable kStringTable;

}  // namespace

// ---- positions ----------------------------------------------------------------

Position position_at(std::string_view text, std::size_t index) {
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
  const auto& n = tree_->node(index_);
  switch (n.type) {
    case Type::unsigned_integer: return static_cast<double>(n.u);
    case Type::negative_integer: return static_cast<double>(n.i);
    default: return n.d;
  }
}
std::size_t Value::begin_offset() const { return tree_->node(index_).begin; }
std::size_t Value::end_offset() const { return tree_->node(index_).stop; }

Value Value::at(std::size_t i) const {
  std::uint32_t child = index_ + 1;
  for (; i > 0; --i) child = tree_->node(child).end;
  return Value(tree_, child);
}

std::optional<Value> Value::find(std::string_view key) const {
  std::optional<Value> found;
  for (const auto& m : members())
    if (m.key == key) found = m.value;
  return found;
}

void Tree::clear(std::string_view text) {
  text_ = text;
  nodes_.clear();
  arena_.clear();
}

// ---- the reader -----------------------------------------------------------------

Reader::Reader(Tree& tree) : tree_(tree), text_(tree.text()) {}

int Reader::peek() {
  const std::size_t n = text_.size();
  while (pos_ < n) {
    char c = text_[pos_];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
      ++pos_;
    else
      return static_cast<unsigned char>(c);
  }
  return -1;
}

SyntaxError Reader::error_here(std::string_view what) const {
  return SyntaxError{what, pos_, position_at(text_, pos_)};
}

SyntaxError Reader::error_next(std::string_view what) const {
  std::size_t index = std::min(text_.size(), pos_ + 1);
  return SyntaxError{what, index, position_at(text_, index)};
}

std::string_view Reader::view(StringRef s) const { return tree_.str(s.off, s.len, s.escaped); }

Reader::Result<void> Reader::open() {
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return tl::unexpected(error_next(errors::recursion_limit));
  }
  ++pos_;
  return {};
}

Reader::Result<void> Reader::read_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return tl::unexpected(error_here(errors::eof_value));
    if (text_[pos_++] != expected) return tl::unexpected(error_here(errors::expected_ident));
  }
  return {};
}

Reader::Result<void> Reader::read_number(Scalar& out) {
  const std::size_t start = pos_;
  const std::size_t n = text_.size();
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= n) return tl::unexpected(error_here(errors::eof_value));
  char c = text_[pos_++];
  std::uint64_t significand = 0;
  bool too_long = false;   // digits beyond u64
  bool nonzero = false;    // some digit other than 0
  long long magnitude = 0; // decimal order of the first significant digit, roughly
  if (c == '0') {
    if (pos_ < n && is_digit(text_[pos_])) return tl::unexpected(error_next(errors::invalid_number));
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<std::uint64_t>(c - '0');
    nonzero = true;
    magnitude = 1;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (pos_ < n && is_digit(text_[pos_])) {
      auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (too_long || significand > (kMax - d) / 10)
        too_long = true;
      else
        significand = significand * 10 + d;
      ++magnitude;
      ++pos_;
    }
  } else {
    return tl::unexpected(error_here(errors::invalid_number));
  }

  bool is_float = false;
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    std::size_t digits = 0;
    while (pos_ < n && is_digit(text_[pos_])) {
      if (text_[pos_] != '0' && !nonzero) {
        nonzero = true;
        magnitude = -static_cast<long long>(digits);
      }
      ++digits;
      ++pos_;
    }
    if (digits == 0)
      return tl::unexpected(error_next(pos_ < n ? errors::invalid_number : errors::eof_value));
    is_float = true;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    bool positive_exp = true;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) {
      positive_exp = text_[pos_] == '+';
      ++pos_;
    }
    if (pos_ >= n) return tl::unexpected(error_here(errors::eof_value));
    char e = text_[pos_++];
    if (!is_digit(e)) return tl::unexpected(error_here(errors::invalid_number));
    std::int32_t exp = e - '0';
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    while (pos_ < n && is_digit(text_[pos_])) {
      std::int32_t d = text_[pos_] - '0';
      ++pos_;
      if (exp >= kMax / 10 && (exp > kMax / 10 || d > kMax % 10)) {
        // An exponent beyond 32 bits: infinity is refused, the rest is zero.
        if (nonzero && positive_exp) return tl::unexpected(error_here(errors::number_out_of_range));
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
        out.type = Type::floating;
        out.d = negative ? -0.0 : 0.0;
        return {};
      }
      exp = exp * 10 + d;
    }
    magnitude += positive_exp ? exp : -static_cast<long long>(exp);
    is_float = true;
  }

  if (!is_float && !too_long) {
    if (!negative) {
      out.type = Type::unsigned_integer;
      out.u = significand;
      return {};
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (significand != 0 && significand <= kMinMagnitude) {
      out.type = Type::negative_integer;
      out.i = significand == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(significand);
      return {};
    }
  }
  double value = 0;
  auto r = std::from_chars(text_.data() + start, text_.data() + pos_, value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    if (nonzero && magnitude > 0) return tl::unexpected(error_here(errors::number_out_of_range));
    value = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || value == std::numeric_limits<double>::infinity() ||
             value == -std::numeric_limits<double>::infinity()) {
    return tl::unexpected(error_here(errors::number_out_of_range));
  }
  out.type = Type::floating;
  out.d = value;
  return {};
}

Reader::Result<std::uint16_t> Reader::read_hex4() {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return tl::unexpected(error_here(errors::eof_string));
  }
  int v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(text_[pos_ + static_cast<std::size_t>(k)]);
    if (h < 0) ok = false;
    v = v * 16 + (h < 0 ? 0 : h);
  }
  pos_ += 4;
  if (!ok) return tl::unexpected(error_here(errors::invalid_escape));
  return static_cast<std::uint16_t>(v);
}

Reader::Result<void> Reader::read_escape() {
  std::string& out = tree_.arena_;
  if (pos_ >= text_.size()) return tl::unexpected(error_here(errors::eof_string));
  char c = text_[pos_++];
  switch (c) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return tl::unexpected(error_here(errors::invalid_escape));
  }
  auto first = read_hex4();
  if (!first) return tl::unexpected(first.error());
  std::uint32_t n1 = *first;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return tl::unexpected(error_here(errors::lone_leading_surrogate));
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(out, n1);
    return {};
  }
  // A leading surrogate: its trailing half must follow as another \u escape.
  for (char expected : {'\\', 'u'}) {
    if (pos_ >= text_.size()) return tl::unexpected(error_here(errors::eof_string));
    if (text_[pos_++] != expected) return tl::unexpected(error_here(errors::unexpected_end_of_hex_escape));
  }
  auto second = read_hex4();
  if (!second) return tl::unexpected(second.error());
  std::uint32_t n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return tl::unexpected(error_here(errors::lone_leading_surrogate));
  append_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return {};
}

Reader::Result<StringRef> Reader::read_string() {
  const std::size_t n = text_.size();
  const char* data = text_.data();
  std::size_t start = pos_;
  bool escaped = false;
  bool bad_utf8 = false;
  std::size_t arena_start = 0;
  for (;;) {
    // Eight bytes at a time while none of them needs a closer look.
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    while (n - pos_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, data + pos_, 8);
      auto zero_byte = [&](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
      std::uint64_t special = (w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) | zero_byte(w ^ (kOnes * '"')) |
                              zero_byte(w ^ (kOnes * '\\'));
      if (special != 0) break;
      pos_ += 8;
    }
    while (pos_ < n) {
      auto c = static_cast<unsigned char>(data[pos_]);
      if (!kStringTable.special[c]) {
        ++pos_;
        continue;
      }
      if (c < 0x80) break;
      std::size_t len = utf8_sequence_length(text_.substr(pos_));
      if (len == 0) {
        bad_utf8 = true;
        len = 1;
      }
      pos_ += len;
    }
    if (pos_ >= n) return tl::unexpected(error_here(errors::eof_string));
    char c = data[pos_];
    if (c == '"') {
      StringRef ref;
      if (escaped) {
        tree_.arena_.append(data + start, pos_ - start);
        ref = StringRef{static_cast<std::uint32_t>(arena_start),
                        static_cast<std::uint32_t>(tree_.arena_.size() - arena_start), true};
      } else {
        ref = StringRef{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(pos_ - start), false};
      }
      ++pos_;
      // Text that is not UTF-8 is refused once the whole string is read.
      if (bad_utf8) return tl::unexpected(error_here(errors::invalid_code_point));
      return ref;
    }
    if (c == '\\') {
      if (!escaped) {
        escaped = true;
        arena_start = tree_.arena_.size();
      }
      tree_.arena_.append(data + start, pos_ - start);
      ++pos_;
      auto r = read_escape();
      if (!r) return tl::unexpected(r.error());
      start = pos_;
      continue;
    }
    ++pos_;
    return tl::unexpected(error_here(errors::control_character));
  }
}

Reader::Result<void> Reader::scan_scalar(int c, Scalar& s) {
  switch (c) {
    case -1: return tl::unexpected(error_next(errors::eof_value));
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
    case '"': {
      ++pos_;
      auto r = read_string();
      if (!r) return tl::unexpected(r.error());
      s.type = Type::string;
      s.s = *r;
      return {};
    }
    case '[': s.type = Type::array; return {};
    case '{': s.type = Type::object; return {};
    default:
      if (c == '-' || is_digit(static_cast<char>(c))) return read_number(s);
      return tl::unexpected(error_next(errors::expected_value));
  }
}

Reader::Result<Scalar> Reader::read_scalar() {
  Scalar s;
  if (auto r = scan_scalar(peek(), s); !r) return tl::unexpected(r.error());
  return s;
}

Reader::Result<std::uint32_t> Reader::read_value() {
  int c = peek();
  if (c < 0) return tl::unexpected(error_next(errors::eof_value));
  const std::size_t begin = pos_;
  if (c == '[' || c == '{') {
    if (auto r = open(); !r) return tl::unexpected(r.error());
    auto node = begin_node(c == '[' ? Type::array : Type::object, begin);
    auto r = c == '[' ? read_array(node) : read_object(node);
    if (!r) return tl::unexpected(r.error());
    close();
    ++pos_;  // the closing bracket, seen by next_element / next_key
    end_node(node, pos_);
    return node;
  }
  Scalar s;
  if (auto r = scan_scalar(c, s); !r) return tl::unexpected(r.error());
  auto index = static_cast<std::uint32_t>(tree_.nodes_.size());
  Tree::Node& node = tree_.nodes_.emplace_back();
  node.type = s.type;
  node.begin = begin;
  node.stop = pos_;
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
  return index;
}

Reader::Result<bool> Reader::next_element(bool first) {
  int c = peek();
  if (c == ']') return false;
  if (c < 0) return tl::unexpected(error_next(errors::eof_list));
  if (!first) {
    if (c != ',') return tl::unexpected(error_next(errors::expected_list_comma_or_end));
    ++pos_;
    c = peek();
    if (c == ']') return tl::unexpected(error_next(errors::trailing_comma));
    if (c < 0) return tl::unexpected(error_next(errors::eof_value));
  }
  return true;
}

Reader::Result<std::optional<StringRef>> Reader::next_key(bool first) {
  int c = peek();
  if (c == '}') return std::optional<StringRef>{};
  if (c < 0) return tl::unexpected(error_next(errors::eof_object));
  if (!first) {
    if (c != ',') return tl::unexpected(error_next(errors::expected_object_comma_or_end));
    ++pos_;
    c = peek();
  }
  if (c == '"') {
    ++pos_;
    auto r = read_string();
    if (!r) return tl::unexpected(r.error());
    return std::optional<StringRef>(*r);
  }
  if (c == '}') return tl::unexpected(error_next(errors::trailing_comma));
  if (c < 0) return tl::unexpected(error_next(errors::eof_value));
  return tl::unexpected(error_next(errors::key_must_be_string));
}

Reader::Result<void> Reader::colon() {
  int c = peek();
  if (c == ':') {
    ++pos_;
    return {};
  }
  return tl::unexpected(error_next(c < 0 ? errors::eof_object : errors::expected_colon));
}

Reader::Result<void> Reader::read_array(std::uint32_t) {
  for (bool first = true;; first = false) {
    auto more = next_element(first);
    if (!more) return tl::unexpected(more.error());
    if (!*more) return {};
    auto v = read_value();
    if (!v) return tl::unexpected(v.error());
  }
}

Reader::Result<void> Reader::read_object(std::uint32_t) {
  for (bool first = true;; first = false) {
    auto key = next_key(first);
    if (!key) return tl::unexpected(key.error());
    if (!*key) return {};
    std::size_t key_end = pos_;
    if (auto r = colon(); !r) return tl::unexpected(r.error());
    auto v = read_value();
    if (!v) return tl::unexpected(v.error());
    set_key(*v, **key, key_end);
  }
}

std::uint32_t Reader::begin_node(Type type, std::size_t begin_offset) {
  auto index = static_cast<std::uint32_t>(tree_.nodes_.size());
  Tree::Node& node = tree_.nodes_.emplace_back();
  node.type = type;
  node.begin = begin_offset;
  return index;
}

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

Reader::Result<void> Reader::finish() {
  if (peek() >= 0) return tl::unexpected(error_next(errors::trailing_characters));
  return {};
}

// ---- documents ------------------------------------------------------------------

Document::Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

tl::expected<Document, SyntaxError> Document::parse(std::string text) {
  Document doc;
  doc.text_ = std::make_unique<std::string>(std::move(text));
  doc.tree_ = std::make_unique<Tree>();
  doc.tree_->clear(*doc.text_);
  Reader reader(*doc.tree_);
  if (auto v = reader.read_value(); !v) return tl::unexpected(v.error());
  if (auto r = reader.finish(); !r) return tl::unexpected(r.error());
  return doc;
}

// ---- writing --------------------------------------------------------------------

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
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
