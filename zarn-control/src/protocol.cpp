#include "zarn/control/protocol.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <type_traits>

#include "protocol_text.hpp"
#include "zarn/control/json.hpp"

namespace zarn::control {

namespace {

using json::Type;
using json::Value;
using Text = std::string;
template <typename T>
using Built = tl::expected<T, Text>;
using Fault = std::optional<Text>;  // a decoding error, or nothing

constexpr std::array<std::string_view, 6> kErrorCodeNames = {"BadRequest", "VersionMismatch", "HelloRequired",
                                                             "BadTicket",  "UnknownStream",   "Engine"};
constexpr std::array<std::string_view, 6> kStopReasonNames = {"User",     "Idle",     "UpdateRequired",
                                                              "UnknownStream", "Shutdown", "Failed"};
constexpr std::array<std::string_view, 3> kSourceStateNames = {"Live", "Reconnecting", "Offline"};
constexpr std::array<std::string_view, 8> kClientMsgNames = {"Hello", "Play",  "SetUploadCap", "Stop",
                                                             "List",  "Stats", "Subscribe",    "Shutdown"};

std::string decimal(std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}
std::string decimal(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Lists of named things (plain names, table entries) are searched and
// listed through `name_of`.
std::string_view name_of(std::string_view name) { return name; }

template <typename List>
int index_of(const List& list, std::string_view name) {
  int i = 0;
  for (const auto& item : list) {
    if (name_of(item) == name) return i;
    ++i;
  }
  return -1;
}

template <typename List>
Text unknown_variant(std::string_view found, const List& list) {
  Text t = "unknown variant `";
  t += found;
  t += "`, expected one of ";
  bool first = true;
  for (const auto& item : list) {
    if (!first) t += ", ";
    first = false;
    t += '`';
    t += name_of(item);
    t += '`';
  }
  return t;
}

// ---- found values -----------------------------------------------------------------

Text found_text(Type type, bool b, std::uint64_t u, std::int64_t i, double d, std::string_view s) {
  switch (type) {
    case Type::null: return "null";
    case Type::boolean: return b ? "boolean `true`" : "boolean `false`";
    case Type::unsigned_integer: return "integer `" + decimal(u) + "`";
    case Type::negative_integer: return "integer `" + decimal(i) + "`";
    case Type::floating: return "floating point `" + detail::float_text(d) + "`";
    case Type::string: return "string " + detail::debug_quoted(s);
    case Type::array: return "sequence";
    case Type::object: return "map";
  }
  return "null";
}

Text found(Value v) {
  Type t = v.type();
  return found_text(t, t == Type::boolean && v.as_bool(), t == Type::unsigned_integer ? v.as_unsigned() : 0,
                    t == Type::negative_integer ? v.as_negative() : 0, t == Type::floating ? v.as_double() : 0.0,
                    t == Type::string ? v.as_string() : std::string_view());
}

Text invalid_type(const Text& found_value, std::string_view expected) {
  Text t = "invalid type: ";
  t += found_value;
  t += ", expected ";
  t += expected;
  return t;
}
Text invalid_type(Value v, std::string_view expected) { return invalid_type(found(v), expected); }

Text invalid_value(const Text& found_value, std::string_view expected) {
  Text t = "invalid value: ";
  t += found_value;
  t += ", expected ";
  t += expected;
  return t;
}

Text invalid_length(std::size_t count, std::string_view expected) {
  Text t = "invalid length " + decimal(std::uint64_t{count}) + ", expected ";
  t += expected;
  return t;
}

Text elements(std::size_t count) {
  return count == 1 ? Text("1 element") : decimal(std::uint64_t{count}) + " elements";
}

Text in_sequence(std::size_t count) { return elements(count) + " in sequence"; }

// ---- field values: each reader decodes one value into its place ---------------

Fault read_u64(Value v, std::uint64_t& out) {
  switch (v.type()) {
    case Type::unsigned_integer: out = v.as_unsigned(); return std::nullopt;
    case Type::negative_integer: return invalid_value(found(v), "u64");
    default: return invalid_type(v, "u64");
  }
}

Fault read_u32(Value v, std::uint32_t& out) {
  switch (v.type()) {
    case Type::unsigned_integer:
      if (v.as_unsigned() > 0xFFFFFFFFu) return invalid_value(found(v), "u32");
      out = static_cast<std::uint32_t>(v.as_unsigned());
      return std::nullopt;
    case Type::negative_integer: return invalid_value(found(v), "u32");
    default: return invalid_type(v, "u32");
  }
}

Fault read_text(Value v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.as_string();
  return std::nullopt;
}

// Null, or a value that `Read` takes.
template <typename T, Fault (*Read)(Value, T&)>
Fault read_optional(Value v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  return Read(v, out.emplace());
}
constexpr auto read_optional_text = read_optional<std::string, read_text>;
constexpr auto read_optional_u32 = read_optional<std::uint32_t, read_u32>;

// An enumeration value: its name as a string, or a map with that name as its
// only key and null or {} as the value.
template <typename E, const auto& Names>
Fault read_enum(Value v, E& out) {
  std::string_view key;
  std::optional<Value> unit;  // the map form's value
  if (v.is_string()) {
    key = v.as_string();
  } else if (v.is_object()) {
    if (v.size() != 1) return invalid_value("map", "map with a single key");
    auto m = *v.members().begin();
    key = m.key;
    unit = m.value;
  } else {
    return invalid_type(v, "string or map");
  }
  int i = index_of(Names, key);
  if (i < 0) return unknown_variant(key, Names);
  if (unit && !unit->is_null() && !(unit->is_object() && unit->size() == 0)) return invalid_type(*unit, "unit");
  out = static_cast<E>(i);
  return std::nullopt;
}

nlohmann::json to_json(Value v);

// Makes the JSON value of `v` through `make(args...)`, which constructs it in
// place (a map member, for one).
template <typename Make>
void make_json(Value v, Make&& make) {
  switch (v.type()) {
    case Type::null: make(nullptr); return;
    case Type::boolean: make(v.as_bool()); return;
    case Type::unsigned_integer: make(v.as_unsigned()); return;
    case Type::negative_integer: make(v.as_negative()); return;
    case Type::floating: make(v.as_double()); return;
    case Type::string: make(std::string(v.as_string())); return;
    default: make(to_json(v)); return;
  }
}

nlohmann::json to_json(Value v) {
  switch (v.type()) {
    case Type::array: {
      nlohmann::json a(nlohmann::json::value_t::array);
      auto& arr = a.get_ref<nlohmann::json::array_t&>();
      arr.reserve(v.size());
      for (Value e : v.elements()) make_json(e, [&](auto&& x) { arr.emplace_back(std::forward<decltype(x)>(x)); });
      return a;
    }
    case Type::object: {
      nlohmann::json o(nlohmann::json::value_t::object);
      auto& obj = o.get_ref<nlohmann::json::object_t&>();
      for (auto m : v.members()) {
        // The map compares keys transparently: no key string is made
        // unless the member is new. A repeated key keeps its last value.
        auto at = obj.lower_bound(m.key);
        if (at != obj.end() && at->first == m.key) {
          at->second = to_json(m.value);
          continue;
        }
        make_json(m.value, [&](auto&& x) {
          obj.emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(m.key),
                           std::forward_as_tuple(std::forward<decltype(x)>(x)));
        });
      }
      return o;
    }
    default: {
      nlohmann::json j;
      make_json(v, [&](auto&& x) { j = nlohmann::json(std::forward<decltype(x)>(x)); });
      return j;
    }
  }
}

// Any JSON value, kept as it came.
Fault read_any(Value v, nlohmann::json& out) {
  out = to_json(v);
  return std::nullopt;
}

// ---- field tables ------------------------------------------------------------------

// What a struct or variant is read from: an object's members (less the tag
// key) or an array's elements (less the tag element).
struct Content {
  Value v;
  bool seq = false;
  std::size_t skip = 0;      // array: leading elements that are not fields
  std::string_view tag_key;  // object: the key to pass over
};

// One field of a struct T: its name, how its value is decoded and into which
// member. A field held in an std::optional may be left out of an object (not
// out of an array, where every field has its place).
template <typename T>
struct Field {
  std::string_view name;
  Fault (*read)(Value, T&);
  bool optional;
};
template <typename T>
std::string_view name_of(const Field<T>& f) {
  return f.name;
}

template <typename M>
struct MemberOf;
template <typename C, typename M>
struct MemberOf<M C::*> {
  using Owner = C;
  using Type = M;
};
template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <auto Member, auto Read>
Fault read_member(Value v, typename MemberOf<decltype(Member)>::Owner& out) {
  return Read(v, out.*Member);
}

// The field `name`, decoded by `Read` into `Member`.
template <auto Member, auto Read>
constexpr auto field(std::string_view name) {
  using M = MemberOf<decltype(Member)>;
  return Field<typename M::Owner>{name, &read_member<Member, Read>, kIsOptional<typename M::Type>};
}

// A struct's fields in declared order (also their order in the array form),
// and what the struct is called in errors ("struct StreamInfo").
template <typename T, std::size_t N>
struct Fields {
  using Type = T;
  std::string_view what;
  std::array<Field<T>, N> list;
};

template <typename T, typename... F>
constexpr Fields<T, sizeof...(F)> fields(std::string_view what, F... list) {
  return {what, {list...}};
}

// Reads the fields of `table` from `c` into `out`. An array holds every field
// in order and nothing more. An object holds them in any order; other keys
// are ignored, a key given twice is refused, and so is a missing field that
// is not optional (the first one in declared order is named).
template <typename T, std::size_t N>
Fault read_fields(const Content& c, const Fields<T, N>& table, T& out) {
  if (c.seq) {
    const std::size_t n = c.v.size() - c.skip;
    auto it = c.v.elements().begin();
    for (std::size_t k = 0; k < c.skip; ++k) ++it;
    for (std::size_t i = 0; i < N; ++i, ++it) {
      if (i >= n) return invalid_length(n, Text(table.what) + " with " + elements(N));
      if (Fault f = table.list[i].read(*it, out)) return f;
    }
    if (n > N) return invalid_length(n, in_sequence(N));
    return std::nullopt;
  }
  std::array<bool, N> seen{};
  for (auto m : c.v.members()) {
    if (!c.tag_key.empty() && m.key == c.tag_key) continue;
    const int i = index_of(table.list, m.key);
    if (i < 0) continue;  // not a field: ignored
    if (seen[i]) return "duplicate field `" + Text(m.key) + "`";
    seen[i] = true;
    if (Fault f = table.list[i].read(m.value, out)) return f;
  }
  for (std::size_t i = 0; i < N; ++i)
    if (!seen[i] && !table.list[i].optional) return "missing field `" + Text(table.list[i].name) + "`";
  return std::nullopt;
}

// A struct that stands on its own as a value (an object or an array).
template <typename T, std::size_t N>
Fault read_struct(Value v, const Fields<T, N>& table, T& out) {
  if (!v.is_object() && !v.is_array()) return invalid_type(v, table.what);
  return read_fields(Content{v, v.is_array(), 0, {}}, table, out);
}

// One variant of a tagged union U: its name, and how it is built (its
// alternative made in place, then its fields read).
template <typename U>
struct Variant {
  std::string_view name;
  Fault (*build)(const Content&, U&);
};
template <typename U>
std::string_view name_of(const Variant<U>& v) {
  return v.name;
}

// The variant `name`, whose fields are those of `Table`.
template <typename U, const auto& Table>
constexpr Variant<U> variant(std::string_view name) {
  return {name, [](const Content& c, U& out) -> Fault {
            using Alt = typename std::remove_cvref_t<decltype(Table)>::Type;
            return read_fields(c, Table, out.template emplace<Alt>());
          }};
}

// A tagged union: the key that carries the tag in the object form, what the
// union is called in errors, and its variants in the order of U's
// alternatives (an index tag counts in that order).
template <typename U, std::size_t N>
struct Union {
  std::string_view tag_key;
  std::string_view what;
  std::array<Variant<U>, N> variants;
};

// A nested union's tag: a variant's name or its index.
template <typename U, std::size_t N>
Built<std::size_t> variant_index(Value tag, const Union<U, N>& table) {
  if (tag.is_string()) {
    int i = index_of(table.variants, tag.as_string());
    if (i < 0) return tl::unexpected(unknown_variant(tag.as_string(), table.variants));
    return static_cast<std::size_t>(i);
  }
  if (tag.type() == Type::unsigned_integer) {
    if (tag.as_unsigned() < N) return static_cast<std::size_t>(tag.as_unsigned());
    return tl::unexpected(invalid_value(found(tag), "variant index 0 <= i < " + decimal(std::uint64_t{N})));
  }
  return tl::unexpected(invalid_type(tag, "variant identifier"));
}

// A nested union: an object with the tag under its key, or an array with the
// tag first.
template <typename U, std::size_t N>
Fault read_union(Value v, const Union<U, N>& table, U& out) {
  const auto missing_tag = [&] { return "missing field `" + Text(table.tag_key) + "`"; };
  if (v.is_object()) {
    std::optional<std::size_t> tag;
    for (auto m : v.members()) {
      if (m.key != table.tag_key) continue;
      if (tag) return "duplicate field `" + Text(table.tag_key) + "`";
      auto t = variant_index(m.value, table);
      if (!t) return std::move(t.error());
      tag = *t;
    }
    if (!tag) return missing_tag();
    return table.variants[*tag].build(Content{v, false, 0, table.tag_key}, out);
  }
  if (v.is_array()) {
    if (v.size() == 0) return missing_tag();
    auto t = variant_index(*v.elements().begin(), table);
    if (!t) return std::move(t.error());
    return table.variants[*t].build(Content{v, true, 1, {}}, out);
  }
  return invalid_type(v, table.what);
}

// ---- the messages ------------------------------------------------------------------

constexpr auto kStreamInfo = fields<StreamInfo>("struct StreamInfo",
                                                field<&StreamInfo::stream, read_text>("stream"),
                                                field<&StreamInfo::url, read_text>("url"),
                                                field<&StreamInfo::name, read_optional_text>("name"));

Fault read_stream_list(Value v, std::vector<StreamInfo>& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  out.reserve(v.size());
  for (Value e : v.elements())
    if (Fault f = read_struct(e, kStreamInfo, out.emplace_back())) return f;
  return std::nullopt;
}

namespace replies {
using namespace reply;
constexpr auto kHello = fields<Hello>("struct variant Reply::Hello",
                                      field<&Hello::control_version, read_u32>("control_version"));
constexpr auto kPlaying = fields<Playing>("struct variant Reply::Playing",
                                          field<&Playing::stream, read_text>("stream"),
                                          field<&Playing::url, read_text>("url"),
                                          field<&Playing::name, read_optional_text>("name"));
constexpr auto kStreams = fields<Streams>("struct variant Reply::Streams",
                                          field<&Streams::streams, read_stream_list>("streams"));
constexpr auto kStats = fields<Stats>("struct variant Reply::Stats", field<&Stats::stats, read_any>("stats"));
constexpr auto kDone = fields<Done>("unit variant Reply::Done");
}  // namespace replies

constexpr Union<Reply, 5> kReply = {"kind",
                                    "internally tagged enum Reply",
                                    {
                                        variant<Reply, replies::kHello>("Hello"),
                                        variant<Reply, replies::kPlaying>("Playing"),
                                        variant<Reply, replies::kStreams>("Streams"),
                                        variant<Reply, replies::kStats>("Stats"),
                                        variant<Reply, replies::kDone>("Done"),
                                    }};

Fault read_reply(Value v, Reply& out) { return read_union(v, kReply, out); }

namespace events {
using namespace stream_event;
constexpr auto kQueued = fields<Queued>("struct variant StreamEvent::Queued",
                                        field<&Queued::position, read_u32>("position"),
                                        field<&Queued::queue_len, read_u32>("queue_len"));
constexpr auto kAdmitted = fields<Admitted>("unit variant StreamEvent::Admitted");
constexpr auto kSource = fields<Source>("struct variant StreamEvent::Source",
                                        field<&Source::state, read_enum<SourceState, kSourceStateNames>>("state"));
constexpr auto kUpdateRequired = fields<UpdateRequired>("struct variant StreamEvent::UpdateRequired",
                                                        field<&UpdateRequired::min_version, read_u32>("min_version"));
constexpr auto kUnknownStream = fields<UnknownStream>("unit variant StreamEvent::UnknownStream");
constexpr auto kTrackerLost = fields<TrackerLost>("unit variant StreamEvent::TrackerLost");
}  // namespace events

constexpr Union<StreamEvent, 6> kStreamEvent = {"type",
                                                "internally tagged enum StreamEvent",
                                                {
                                                    variant<StreamEvent, events::kQueued>("Queued"),
                                                    variant<StreamEvent, events::kAdmitted>("Admitted"),
                                                    variant<StreamEvent, events::kSource>("Source"),
                                                    variant<StreamEvent, events::kUpdateRequired>("UpdateRequired"),
                                                    variant<StreamEvent, events::kUnknownStream>("UnknownStream"),
                                                    variant<StreamEvent, events::kTrackerLost>("TrackerLost"),
                                                }};

Fault read_event(Value v, StreamEvent& out) { return read_union(v, kStreamEvent, out); }

namespace messages {
using namespace server_msg;
constexpr auto kOk = fields<Ok>("struct variant ServerMsg::Ok",
                                field<&Ok::id, read_u64>("id"),
                                field<&Ok::result, read_reply>("result"));
constexpr auto kError = fields<Error>("struct variant ServerMsg::Error",
                                      field<&Error::id, read_u64>("id"),
                                      field<&Error::code, read_enum<ErrorCode, kErrorCodeNames>>("code"),
                                      field<&Error::message, read_text>("message"),
                                      field<&Error::control_version, read_optional_u32>("control_version"));
constexpr auto kViewer = fields<Viewer>("struct variant ServerMsg::Viewer",
                                        field<&Viewer::stream, read_text>("stream"),
                                        field<&Viewer::event, read_event>("event"));
constexpr auto kStopped = fields<Stopped>("struct variant ServerMsg::Stopped",
                                          field<&Stopped::stream, read_text>("stream"),
                                          field<&Stopped::reason, read_enum<StopReason, kStopReasonNames>>("reason"),
                                          field<&Stopped::diag_path, read_optional_text>("diag_path"));
}  // namespace messages

// The outer union. Its tag is read by the line reader below, as the line
// arrives, so only the object and array forms reach the variants' fields.
constexpr Union<ServerMsg, 4> kServerMsg = {"type",
                                            "internally tagged enum ServerMsg",
                                            {
                                                variant<ServerMsg, messages::kOk>("Ok"),
                                                variant<ServerMsg, messages::kError>("Error"),
                                                variant<ServerMsg, messages::kViewer>("Viewer"),
                                                variant<ServerMsg, messages::kStopped>("Stopped"),
                                            }};

// ---- reading the outer value ------------------------------------------------------

zarn::Error decoding_error(std::string text) { return zarn::Error(std::move(text), ErrorKind::invalid_data); }

struct LineReader {
  std::string_view line;
  json::Reader& r;

  // The reader's syntax error, as the decoding error.
  tl::unexpected<zarn::Error> syntax() const { return fail(decoding_error(r.error().text())); }
  // An error of the outer value's shape, placed where the reader stands.
  tl::unexpected<zarn::Error> placed(Text text) const {
    return fail(decoding_error(text + json::position_suffix(json::position_at(line, r.index()))));
  }

  // The outer tag's value: a string naming a variant, read straight from the
  // line (no index numbers here).
  Result<std::size_t> server_tag() {
    int c = r.peek();
    if (c == '[') return placed(invalid_type("sequence", "variant identifier"));
    if (c == '{') return placed(invalid_type("map", "variant identifier"));
    json::Scalar s;
    if (!r.read_scalar(s)) return syntax();
    if (s.type != Type::string)
      return placed(invalid_type(found_text(s.type, s.b, s.u, s.i, s.d, {}), "variant identifier"));
    std::string_view name = r.view(s.s);
    int i = index_of(kServerMsg.variants, name);
    if (i < 0) return placed(unknown_variant(name, kServerMsg.variants));
    return static_cast<std::size_t>(i);
  }
};

}  // namespace

// ---- public operations -------------------------------------------------------------

std::string_view name(ErrorCode v) { return kErrorCodeNames[static_cast<std::size_t>(v)]; }
std::string_view name(StopReason v) { return kStopReasonNames[static_cast<std::size_t>(v)]; }
std::string_view name(SourceState v) { return kSourceStateNames[static_cast<std::size_t>(v)]; }

// Lines up to this size keep the per-thread tree's capacity for the next.
constexpr std::size_t kKeepTreeBelow = 64 * 1024;

Result<ServerMsg> decode_server_msg(std::string_view line) {
  using Step = json::Reader::Step;
  // One tree per thread, reused, so a line costs no allocation for its nodes;
  // what a long line made it grow to is given back once the line is decoded.
  thread_local json::Tree tree;
  tree.clear(line);
  struct ReleaseAfterLongLine {
    json::Tree& tree;
    bool long_line;
    ~ReleaseAfterLongLine() {
      if (long_line) tree.release();
    }
  } release_after{tree, line.size() > kKeepTreeBelow};
  json::Reader r(tree);
  LineReader lr{line, r};

  std::size_t tag = 0;
  std::optional<Content> content;
  int c = r.peek();
  if (c == '{') {
    const std::size_t begin = r.index();
    (void)r.open();
    std::uint32_t root = r.begin_node(Type::object, begin);
    bool have_tag = false;
    for (bool first = true;; first = false) {
      json::StringRef key;
      Step step = r.next_key(first, key);
      if (step == Step::failed) return lr.syntax();
      if (step == Step::end) break;
      const std::size_t key_end = r.index();
      if (r.view(key) == "type") {
        if (have_tag) {
          // Placed as the reader leaves the object: after whitespace, and
          // after a closing brace that follows at once.
          if (r.peek() == '}') r.advance();
          return lr.placed("duplicate field `type`");
        }
        if (!r.colon()) return lr.syntax();
        auto t = lr.server_tag();
        if (!t) return tl::unexpected(std::move(t.error()));
        tag = *t;
        have_tag = true;
        continue;
      }
      if (!r.colon()) return lr.syntax();
      std::uint32_t v;
      if (!r.read_value(v)) return lr.syntax();
      r.set_key(v, key, key_end);
    }
    r.close();
    r.advance();
    r.end_node(root, r.index());
    if (!have_tag) return lr.placed("missing field `type`");
    content = Content{tree.value(root), false, 0, {}};
  } else if (c == '[') {
    const std::size_t begin = r.index();
    (void)r.open();
    std::uint32_t root = r.begin_node(Type::array, begin);
    Step more = r.next_element(true);
    if (more == Step::failed) return lr.syntax();
    if (more == Step::end) {
      r.advance();
      return lr.placed("missing field `type`");
    }
    auto t = lr.server_tag();
    if (!t) return tl::unexpected(std::move(t.error()));
    tag = *t;
    for (;;) {
      more = r.next_element(false);
      if (more == Step::failed) return lr.syntax();
      if (more == Step::end) break;
      std::uint32_t v;
      if (!r.read_value(v)) return lr.syntax();
    }
    r.close();
    r.advance();
    r.end_node(root, r.index());
    content = Content{tree.value(root), true, 0, {}};
  } else {
    json::Scalar s;
    if (!r.read_scalar(s)) return lr.syntax();
    std::string_view text = s.type == Type::string ? r.view(s.s) : std::string_view();
    return lr.placed(
        invalid_type(found_text(s.type, s.b, s.u, s.i, s.d, text), kServerMsg.what));
  }

  Result<ServerMsg> msg;
  if (Fault f = kServerMsg.variants[tag].build(*content, *msg)) return fail(decoding_error(std::move(*f)));
  if (!r.finish()) return lr.syntax();
  return msg;
}

// ---- writing requests ------------------------------------------------------------

namespace {

void append_key(std::string& out, std::string_view key) {
  out += ",\"";
  out += key;
  out += "\":";
}

void append_number(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_cap(std::string& out, const std::optional<std::uint64_t>& cap) {
  append_key(out, "upload_cap_bps");
  if (cap)
    append_number(out, *cap);
  else
    out += "null";
}

}  // namespace

std::string encode_request(std::uint64_t id, const ClientMsg& msg) {
  // Room for a request and its newline, so that it is written without growing.
  std::string out;
  out.reserve(128);
  out += "{\"id\":";
  append_number(out, id);
  out += ",\"type\":\"";
  out += kClientMsgNames[msg.index()];
  out += '"';
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, client_msg::Hello>) {
          append_key(out, "control_version");
          append_number(out, m.control_version);
        } else if constexpr (std::is_same_v<T, client_msg::Play>) {
          append_key(out, "ticket");
          json::append_quoted(out, m.ticket);
          append_cap(out, m.upload_cap_bps);
        } else if constexpr (std::is_same_v<T, client_msg::SetUploadCap>) {
          append_key(out, "stream");
          json::append_quoted(out, m.stream);
          append_cap(out, m.upload_cap_bps);
        } else if constexpr (std::is_same_v<T, client_msg::Stop> || std::is_same_v<T, client_msg::Stats>) {
          append_key(out, "stream");
          json::append_quoted(out, m.stream);
        }
      },
      msg);
  out += '}';
  return out;
}

// ---- debug text --------------------------------------------------------------------

namespace {

class DebugWriter {
 public:
  std::string out;

  DebugWriter& open(std::string_view name) {
    out += name;
    first_ = true;
    return *this;
  }
  DebugWriter& field(std::string_view name) {
    out += first_ ? " { " : ", ";
    first_ = false;
    out += name;
    out += ": ";
    return *this;
  }
  void close() { out += " }"; }

  void text(std::string_view s) { out += detail::debug_quoted(s); }
  void number(std::uint64_t v) { append_number(out, v); }
  void optional_text(const std::optional<std::string>& s) {
    if (!s) {
      out += "None";
      return;
    }
    out += "Some(";
    text(*s);
    out += ')';
  }
  void optional_number(const std::optional<std::uint32_t>& n) {
    if (!n) {
      out += "None";
      return;
    }
    out += "Some(";
    number(*n);
    out += ')';
  }

  void info(const StreamInfo& i) {
    open("StreamInfo");
    field("stream").text(i.stream);
    field("url").text(i.url);
    field("name").optional_text(i.name);
    close();
  }

  void reply(const Reply& r) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, reply::Hello>) {
            open("Hello").field("control_version").number(v.control_version);
            close();
          } else if constexpr (std::is_same_v<T, reply::Playing>) {
            open("Playing");
            field("stream").text(v.stream);
            field("url").text(v.url);
            field("name").optional_text(v.name);
            close();
          } else if constexpr (std::is_same_v<T, reply::Streams>) {
            open("Streams").field("streams");
            out += '[';
            for (std::size_t k = 0; k < v.streams.size(); ++k) {
              if (k > 0) out += ", ";
              info(v.streams[k]);
            }
            out += ']';
            close();
          } else if constexpr (std::is_same_v<T, reply::Stats>) {
            open("Stats").field("stats");
            out += v.stats.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            close();
          } else {
            out += "Done";
          }
        },
        r);
  }

  void event(const StreamEvent& e) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, stream_event::Queued>) {
            open("Queued");
            field("position").number(v.position);
            field("queue_len").number(v.queue_len);
            close();
          } else if constexpr (std::is_same_v<T, stream_event::Source>) {
            open("Source").field("state").out += name(v.state);
            close();
          } else if constexpr (std::is_same_v<T, stream_event::UpdateRequired>) {
            open("UpdateRequired").field("min_version").number(v.min_version);
            close();
          } else {
            out += kStreamEvent.variants[e.index()].name;
          }
        },
        e);
  }

  void server(const ServerMsg& m) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, server_msg::Ok>) {
            open("Ok").field("id").number(v.id);
            field("result");
            reply(v.result);
            close();
          } else if constexpr (std::is_same_v<T, server_msg::Error>) {
            open("Error").field("id").number(v.id);
            field("code").out += name(v.code);
            field("message").text(v.message);
            field("control_version").optional_number(v.control_version);
            close();
          } else if constexpr (std::is_same_v<T, server_msg::Viewer>) {
            open("Viewer").field("stream").text(v.stream);
            field("event");
            event(v.event);
            close();
          } else {
            open("Stopped").field("stream").text(v.stream);
            field("reason").out += name(v.reason);
            field("diag_path").optional_text(v.diag_path);
            close();
          }
        },
        m);
  }

  void client(const ClientMsg& m) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, client_msg::Hello>) {
            open("Hello").field("control_version").number(v.control_version);
            close();
          } else if constexpr (std::is_same_v<T, client_msg::Play>) {
            open("Play").field("ticket").text(v.ticket);
            field("upload_cap_bps");
            optional_u64(v.upload_cap_bps);
            close();
          } else if constexpr (std::is_same_v<T, client_msg::SetUploadCap>) {
            open("SetUploadCap").field("stream").text(v.stream);
            field("upload_cap_bps");
            optional_u64(v.upload_cap_bps);
            close();
          } else if constexpr (std::is_same_v<T, client_msg::Stop>) {
            open("Stop").field("stream").text(v.stream);
            close();
          } else if constexpr (std::is_same_v<T, client_msg::Stats>) {
            open("Stats").field("stream").text(v.stream);
            close();
          } else {
            out += kClientMsgNames[m.index()];
          }
        },
        m);
  }

 private:
  void optional_u64(const std::optional<std::uint64_t>& n) {
    if (!n) {
      out += "None";
      return;
    }
    out += "Some(";
    number(*n);
    out += ')';
  }
  bool first_ = true;
};

}  // namespace

std::string debug_text(const ServerMsg& msg) {
  DebugWriter w;
  w.server(msg);
  return std::move(w.out);
}
std::string debug_text(const Reply& r) {
  DebugWriter w;
  w.reply(r);
  return std::move(w.out);
}
std::string debug_text(const StreamEvent& e) {
  DebugWriter w;
  w.event(e);
  return std::move(w.out);
}
std::string debug_text(const StreamInfo& i) {
  DebugWriter w;
  w.info(i);
  return std::move(w.out);
}
std::string debug_text(const ClientMsg& m) {
  DebugWriter w;
  w.client(m);
  return std::move(w.out);
}

}  // namespace zarn::control
