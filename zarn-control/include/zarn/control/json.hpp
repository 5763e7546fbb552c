#pragma once
// A strict JSON reader (RFC 8259) that reads a value into a small tree before
// anyone looks at it.
//
// What it accepts: one value, with optional whitespace (space, tab, line feed,
// carriage return) around it. No comments, no trailing commas, no single
// quotes, no NaN or Infinity, keys always strings, no byte-order mark (it is
// "expected value" like any other stray byte). Strings must be UTF-8; escapes
// are decoded, surrogate pairs joined, a lone surrogate refused. Arrays and
// objects may nest 127 deep; opening a 128th level is "recursion limit
// exceeded".
//
// What the tree keeps:
// - object members in document order, duplicate keys included, so a caller
//   that must refuse duplicates can see them;
// - strings decoded;
// - numbers classified exactly: `unsigned_integer` (digits only, fits u64),
//   `negative_integer` (a minus and digits, fits i64, not -0), and `floating`
//   for everything else (a fraction, an exponent, -0, integers beyond those
//   bounds), keeping the double. A number whose magnitude is beyond the
//   double range is "number out of range"; one too small to represent reads
//   as zero.
// - the byte offsets where each value begins and ends, for callers that
//   report positions of their own.
//
// Syntax errors carry a fixed text from the list below and a byte index; the
// index turns into a line (1-based, counted by line feeds) and a column (bytes
// since the start of that line, up to and including the byte at which the
// fault was found; a value cut off at the end of the text reports the column
// of its last byte, an empty text column 0).
//
// Two ways in:
// - `Document::parse` reads a whole document (a settings file, one line) and
//   checks that nothing but whitespace follows the value.
// - `Reader` is the cursor underneath, for callers that must act while the
//   outer value is being read (the control protocol checks its tag as it
//   arrives, before the rest of the line). It reads into a `Tree` that can be
//   reused from call to call without allocating again.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace zarn::json {

// Texts of syntax errors, exactly as they are shown.
namespace errors {
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace errors

// Nesting limit: arrays and objects inside each other, the outermost counted.
inline constexpr int kMaxDepth = 127;

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// Line and column of `index` in `text`: the line counts the line feeds before
// it, the column the bytes between the start of that line and `index`.
Position position_at(std::string_view text, std::size_t index);

// A syntax error: one of the texts in `errors` and where it was found.
struct SyntaxError {
  std::string_view what;
  std::size_t index = 0;  // bytes from the start of the text up to the fault, the faulty byte included
  Position position;

  // `what` followed by " at line L column C".
  std::string text() const;
};

// " at line L column C".
std::string position_suffix(Position p);

enum class Type : std::uint8_t { null, boolean, unsigned_integer, negative_integer, floating, string, array, object };

class Tree;

// A value inside a Tree: a cheap handle, valid while the tree is unchanged.
class Value {
 public:
  Type type() const;
  bool is_null() const { return type() == Type::null; }
  bool is_string() const { return type() == Type::string; }
  bool is_array() const { return type() == Type::array; }
  bool is_object() const { return type() == Type::object; }
  bool is_number() const {
    Type t = type();
    return t == Type::unsigned_integer || t == Type::negative_integer || t == Type::floating;
  }

  // Each accessor is for its own type only.
  bool as_bool() const;
  std::uint64_t as_unsigned() const;
  std::int64_t as_negative() const;
  double as_double() const;  // floating; also gives integers as doubles
  std::string_view as_string() const;

  // Elements of an array or members of an object.
  std::size_t size() const;

  // Byte offsets in the text: where the value begins, and one past its end.
  std::size_t begin_offset() const;
  std::size_t end_offset() const;

  struct Member;
  class ElementRange;
  class MemberRange;
  ElementRange elements() const;  // array
  MemberRange members() const;    // object, in document order, duplicates kept

  // The element at `i` of an array (linear in i).
  Value at(std::size_t i) const;
  // The last member called `key` of an object, if any.
  std::optional<Value> find(std::string_view key) const;

 private:
  friend class Tree;
  Value(const Tree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
  const Tree* tree_;
  std::uint32_t index_;
};

struct Value::Member {
  std::string_view key;
  std::size_t key_end_offset;  // one past the key's closing quote
  Value value;
};

class Value::ElementRange {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;
    iterator() = default;
    Value operator*() const { return Value(tree_, index_); }
    iterator& operator++();
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }

   private:
    friend class ElementRange;
    iterator(const Tree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
    const Tree* tree_ = nullptr;
    std::uint32_t index_ = 0;
  };
  iterator begin() const { return {tree_, first_}; }
  iterator end() const { return {tree_, last_}; }

 private:
  friend class Value;
  ElementRange(const Tree* tree, std::uint32_t first, std::uint32_t last) : tree_(tree), first_(first), last_(last) {}
  const Tree* tree_;
  std::uint32_t first_, last_;
};

class Value::MemberRange {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Member;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Member;
    iterator() = default;
    Member operator*() const;
    iterator& operator++();
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }

   private:
    friend class MemberRange;
    iterator(const Tree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
    const Tree* tree_ = nullptr;
    std::uint32_t index_ = 0;
  };
  iterator begin() const { return {tree_, first_}; }
  iterator end() const { return {tree_, last_}; }

 private:
  friend class Value;
  MemberRange(const Tree* tree, std::uint32_t first, std::uint32_t last) : tree_(tree), first_(first), last_(last) {}
  const Tree* tree_;
  std::uint32_t first_, last_;
};

// The storage of read values: nodes in document order (each subtree
// contiguous) and the decoded text of strings that held escapes. It refers to
// the text it was read from, which must outlive it. Reusable: `clear` keeps
// the memory for the next text.
class Tree {
 public:
  // Empties the tree for `text`, keeping its capacity for the next one.
  void clear(std::string_view text);
  // Empties it and gives its memory back (after an unusually long text).
  void release();
  std::string_view text() const { return text_; }
  bool empty() const { return nodes_.empty(); }
  Value value(std::uint32_t index) const { return Value(this, index); }

 private:
  friend class Value;
  friend class Value::ElementRange::iterator;
  friend class Value::MemberRange::iterator;
  friend class Reader;
  struct Node {
    Type type = Type::null;
    bool key_escaped = false;
    bool str_escaped = false;
    std::uint32_t end = 0;    // index one past this node's subtree
    std::uint32_t count = 0;  // elements or members
    std::uint32_t key_off = 0, key_len = 0;
    std::size_t key_end = 0;
    std::size_t begin = 0, stop = 0;  // byte offsets of the value
    union {
      bool b;
      std::uint64_t u;
      std::int64_t i;
      double d;
      struct {
        std::uint32_t off, len;
      } s;
    };
    Node() : u(0) {}
  };
  std::string_view str(std::uint32_t off, std::uint32_t len, bool escaped) const {
    return escaped ? std::string_view(arena_).substr(off, len) : text_.substr(off, len);
  }
  const Node& node(std::uint32_t i) const { return nodes_[i]; }

  std::string_view text_;
  std::vector<Node> nodes_;
  std::string arena_;
};

// ---- inline accessors (hot in decoding) ----
inline Type Value::type() const { return tree_->node(index_).type; }
inline bool Value::as_bool() const { return tree_->node(index_).b; }
inline std::uint64_t Value::as_unsigned() const { return tree_->node(index_).u; }
inline std::int64_t Value::as_negative() const { return tree_->node(index_).i; }
inline std::string_view Value::as_string() const {
  const auto& n = tree_->node(index_);
  return tree_->str(n.s.off, n.s.len, n.str_escaped);
}
inline std::size_t Value::size() const { return tree_->node(index_).count; }
inline Value::ElementRange Value::elements() const { return ElementRange(tree_, index_ + 1, tree_->node(index_).end); }
inline Value::MemberRange Value::members() const { return MemberRange(tree_, index_ + 1, tree_->node(index_).end); }
inline Value::ElementRange::iterator& Value::ElementRange::iterator::operator++() {
  index_ = tree_->node(index_).end;
  return *this;
}
inline Value::Member Value::MemberRange::iterator::operator*() const {
  const auto& n = tree_->node(index_);
  return Member{tree_->str(n.key_off, n.key_len, n.key_escaped), n.key_end, Value(tree_, index_)};
}
inline Value::MemberRange::iterator& Value::MemberRange::iterator::operator++() {
  index_ = tree_->node(index_).end;
  return *this;
}

// A string read by the Reader: where its decoded text lives. Resolve it with
// `Reader::view` once no more strings are being read (the decoded text of
// escaped strings may move while the tree grows).
struct StringRef {
  std::uint32_t off = 0, len = 0;
  bool escaped = false;
};

// A scalar read without making a node (for values that are checked at once).
struct Scalar {
  Type type = Type::null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
  StringRef s;
};

// The cursor. Every method that can fail returns false (or Step::failed) and
// keeps the syntax error, which `error()` then gives; on failure the reader is
// left where the fault was found. Errors are rare, so they stay out of the
// values passed around on every call.
class Reader {
 public:
  // Reads `tree.text()`; the tree is emptied by the caller (Tree::clear).
  explicit Reader(Tree& tree);

  std::size_t index() const { return pos_; }
  std::string_view text() const { return text_; }

  // The error of the last call that failed.
  const SyntaxError& error() const { return error_; }

  // Skips whitespace and returns the next byte without taking it, or -1 at
  // the end.
  int peek() {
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
  // Takes the byte that `peek` returned.
  void advance() { ++pos_; }

  // Reads one whole value (after whitespace) into the tree; `node` is its node.
  bool read_value(std::uint32_t& node);
  // Reads a scalar (after whitespace) without making a node; arrays and
  // objects are not read: `Scalar::type` says which it met, and nothing is
  // taken.
  bool read_scalar(Scalar& out);
  std::string_view view(StringRef s) const;

  // What comes next inside an array or object.
  enum class Step : std::uint8_t { item, end, failed };

  // Pieces of arrays and objects, for callers that walk the outer value
  // themselves. `open` checks the nesting limit at the peeked bracket and
  // takes it; `close` gives the level back (the caller takes the bracket).
  bool open();
  void close() { ++remaining_depth_; }
  // Before each member: `item` with the key (taken), or `end` when `}` is
  // next (not taken). `first` is true for the first member.
  Step next_key(bool first, StringRef& key);
  // The colon between key and value.
  bool colon();
  // Before each element: `item` when an element follows (not yet read),
  // `end` when `]` is next (not taken).
  Step next_element(bool first);

  // Containers built by the caller: `begin_node` opens an array or object
  // node, values read afterwards become its children, `end_node` closes it.
  std::uint32_t begin_node(Type type, std::size_t begin_offset);
  void end_node(std::uint32_t node, std::size_t end_offset);
  // Marks node `n` as a member with key `key` (taken at `key_end`).
  void set_key(std::uint32_t n, StringRef key, std::size_t key_end);

  // After the value: only whitespace may follow.
  bool finish();

 private:
  // Keep the error at the reader's place: `fail_here` counts the bytes taken
  // so far; `fail_next` also counts the byte after them (the one just peeked
  // at). Both return false.
  [[gnu::cold, gnu::noinline]] bool fail_here(std::string_view what);
  [[gnu::cold, gnu::noinline]] bool fail_next(std::string_view what);

  bool read_string(StringRef& out);  // after the opening quote was taken
  [[gnu::noinline]] bool read_string_rest(std::size_t start, StringRef& out);
  bool scan_scalar(int peeked, Scalar& out);
  bool read_ident(std::string_view rest);
  bool read_number(Scalar& out);
  bool read_escape();
  bool read_hex4(std::uint32_t& out);
  bool read_array(std::uint32_t& count);
  bool read_object(std::uint32_t& count);

  Tree& tree_;
  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = kMaxDepth + 1;
  SyntaxError error_;
};

// A whole document read into its own tree. It keeps its own copy of the text.
class Document {
 public:
  static tl::expected<Document, SyntaxError> parse(std::string text);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  Value root() const { return tree_->value(0); }
  std::string_view text() const { return *text_; }
  Position position_of(std::size_t index) const { return position_at(*text_, index); }

 private:
  Document();
  std::unique_ptr<std::string> text_;
  std::unique_ptr<Tree> tree_;
};

// Writes `s` as a JSON string: the quotes, \" and \\, the two-character
// escapes \b \t \n \f \r, other control characters as \u00XX (lowercase hex),
// everything else (the solidus and non-ASCII text included) as it is.
void append_quoted(std::string& out, std::string_view s);

}  // namespace zarn::json
