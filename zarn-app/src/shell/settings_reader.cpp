#include "shell/settings_reader.hpp"

#include <string>

#include <nlohmann/json.hpp>

namespace zarn::shell {

namespace {

using json = nlohmann::json;

// Walks the document once, keeping only what the top level supplies.
class LimitReader : public nlohmann::json_sax<json> {
 public:
  enum class Top { none, object, array };

  bool null() override { return value([&] { supplied = Supplied::null; }); }
  bool boolean(bool) override { return value([&] { supplied = Supplied::other; }); }
  bool number_integer(number_integer_t) override { return value([&] { supplied = Supplied::other; }); }
  bool number_unsigned(number_unsigned_t v) override {
    return value([&] {
      supplied = Supplied::number;
      number = v;
    });
  }
  bool number_float(number_float_t, const string_t&) override { return value([&] { supplied = Supplied::other; }); }
  bool string(string_t&) override { return value([&] { supplied = Supplied::other; }); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Top::object); }
  bool start_array(std::size_t) override { return open(Top::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (depth == 1) {
      at_limit_key = k == "sharing_limit_bps";
      if (at_limit_key && ++key_count > 1) return false;  // given twice: unusable
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  enum class Supplied { none, null, number, other } supplied = Supplied::none;
  std::uint64_t number = 0;
  Top top = Top::none;
  int array_count = 0;
  int key_count = 0;

 private:
  // A scalar or a nested container's start, at the current depth.
  template <typename F>
  bool value(F&& take) {
    if (depth == 0) return false;  // a scalar at the top is unusable
    if (depth == 1 && !element()) return false;
    if (depth == 1 && counts()) take();
    return true;
  }
  bool open(Top kind) {
    if (depth == 0) {
      top = kind;
    } else if (depth == 1) {
      if (!element()) return false;
      if (counts()) supplied = Supplied::other;  // an object or array is no limit
    }
    // The project's documents nest at most 127 deep.
    return ++depth <= 127;
  }
  bool close() {
    --depth;
    return true;
  }
  bool element() {
    if (top == Top::array && ++array_count > 1) return false;  // more than one element: unusable
    return true;
  }
  bool counts() const { return top == Top::array || at_limit_key; }

  int depth = 0;
  bool at_limit_key = false;
};

}  // namespace

std::optional<std::optional<std::uint64_t>> read_stored_limit(std::string_view bytes) {
  // A byte-order mark is no whitespace.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  LimitReader reader;
  if (!json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::detail::input_format_t::json, true, false)) {
    return std::nullopt;
  }
  switch (reader.supplied) {
    case LimitReader::Supplied::none:
    case LimitReader::Supplied::null:
      return std::optional<std::uint64_t>{};
    case LimitReader::Supplied::number:
      return std::optional<std::uint64_t>(reader.number);
    case LimitReader::Supplied::other:
      break;
  }
  return std::nullopt;
}

}  // namespace zarn::shell
