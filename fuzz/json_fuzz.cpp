// The strict JSON reader. A document it takes is walked whole: every value's
// byte offsets lie inside the text and begin with the byte its type starts
// with, every string is UTF-8, and the counts of arrays and objects match
// what a walk finds. A refused document names a place inside the text.

#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "zarn/control/json.hpp"
#include "zarn/control/utf8.hpp"

namespace {

using zarn::json::Type;
using zarn::json::Value;

void walk(Value v, std::string_view text, int depth) {
  FUZZ_CHECK(depth <= zarn::json::kMaxDepth);
  FUZZ_CHECK(v.begin_offset() < v.end_offset() && v.end_offset() <= text.size());
  const char first = text[v.begin_offset()];
  switch (v.type()) {
    case Type::null: FUZZ_CHECK(text.substr(v.begin_offset(), 4) == "null"); break;
    case Type::boolean: FUZZ_CHECK(first == (v.as_bool() ? 't' : 'f')); break;
    case Type::unsigned_integer: FUZZ_CHECK(first >= '0' && first <= '9'); break;
    case Type::negative_integer: FUZZ_CHECK(first == '-' && v.as_negative() < 0); break;
    case Type::floating: FUZZ_CHECK(first == '-' || (first >= '0' && first <= '9')); break;
    case Type::string:
      FUZZ_CHECK(first == '"' && text[v.end_offset() - 1] == '"');
      FUZZ_CHECK(!zarn::first_invalid_utf8(v.as_string()));
      break;
    case Type::array: {
      FUZZ_CHECK(first == '[' && text[v.end_offset() - 1] == ']');
      std::size_t n = 0;
      for (Value e : v.elements()) {
        FUZZ_CHECK(e.begin_offset() > v.begin_offset() && e.end_offset() < v.end_offset());
        walk(e, text, depth + 1);
        ++n;
      }
      FUZZ_CHECK(n == v.size());
      break;
    }
    case Type::object: {
      FUZZ_CHECK(first == '{' && text[v.end_offset() - 1] == '}');
      std::size_t n = 0;
      for (auto m : v.members()) {
        FUZZ_CHECK(!zarn::first_invalid_utf8(m.key));
        FUZZ_CHECK(m.key_end_offset <= m.value.begin_offset());
        FUZZ_CHECK(text[m.key_end_offset - 1] == '"');
        walk(m.value, text, depth + 1);
        // find() gives the last member of that name: never one before this.
        auto last = v.find(m.key);
        FUZZ_CHECK(last && last->begin_offset() >= m.value.begin_offset());
        ++n;
      }
      FUZZ_CHECK(n == v.size());
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto doc = zarn::json::Document::parse(text);
  if (doc) {
    walk(doc->root(), doc->text(), 1);
  } else {
    FUZZ_CHECK(doc.error().index <= text.size());
    FUZZ_CHECK(doc.error().position == zarn::json::position_at(text, doc.error().index));
  }
  return 0;
}
