/*
 * Decodes a server message from one JSON line into ServerMsg, encodes client requests as compact
 * JSON objects, and renders messages as debug text. Decoding reads the outer value by hand with
 * json::Reader into a per-thread json::Tree, taking out the "type" tag on the way. The builders
 * then walk the tree, accepting each struct or variant either as an object with named fields or as
 * an array in declared order. Every fault becomes error text; only faults in the outer value's
 * shape carry a position in the line.
 */
#include "zarn/control/protocol.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>

#include "protocol_text.hpp"
#include "zarn/control/json.hpp"

namespace zarn::control {

namespace {

using json::Type;
using json::Value;
using Text = std::string;
// Builders return the value or its error text; Fault is for builders that write their result in
// place.
template <typename T>
using Built = tl::expected<T, Text>;
using Fault = std::optional<Text>;  // a building error, or nothing

// The order of each name table is the index of the matching variant alternative or enum value:
// index_of results are cast straight to the enum, and name() and encode_request index these tables
// by value.
constexpr std::array<std::string_view, 4> kServerMsgNames = {"Ok", "Error", "Viewer", "Stopped"};
constexpr std::array<std::string_view, 5> kReplyNames = {"Hello", "Playing", "Streams", "Stats", "Done"};
constexpr std::array<std::string_view, 6> kStreamEventNames = {"Queued",         "Admitted",      "Source",
                                                               "UpdateRequired", "UnknownStream", "TrackerLost"};
constexpr std::array<std::string_view, 6> kErrorCodeNames = {"BadRequest", "VersionMismatch", "HelloRequired",
                                                             "BadTicket",  "UnknownStream",   "Engine"};
constexpr std::array<std::string_view, 6> kStopReasonNames = {"User",     "Idle",     "UpdateRequired",
                                                              "UnknownStream", "Shutdown", "Failed"};
constexpr std::array<std::string_view, 3> kSourceStateNames = {"Live", "Reconnecting", "Offline"};
constexpr std::array<std::string_view, 8> kClientMsgNames = {"Hello", "Play",  "SetUploadCap", "Stop",
                                                             "List",  "Stats", "Subscribe",    "Shutdown"};

// 24 bytes hold any 64-bit value; the longest needs 20 characters, sign included.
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

// Linear search that gives the first matching index, or -1 when the name is absent.
template <std::size_t N>
int index_of(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

// For example, found "Foo" against kSourceStateNames gives: unknown variant `Foo`, expected one of
// `Live`, `Reconnecting`, `Offline`.
template <std::size_t N>
Text unknown_variant(std::string_view found, const std::array<std::string_view, N>& names) {
  Text t = "unknown variant `";
  t += found;
  t += "`, expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) t += ", ";
    t += '`';
    t += names[i];
    t += '`';
  }
  return t;
}

// ---- found values -----------------------------------------------------------------

Text found_text(Type type, bool b, std::uint64_t u, std::int64_t i, double d, std::string_view s) {
  // Describes a value for error text; the payload arrives as separate arguments so a tree Value
  // and a json::Scalar can share it, and only the argument matching type is read.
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
  // Reached only for a type value outside the listed enumerators.
  return "null";
}

// Each accessor is called only when the type matches, and the other payloads get zero, so no
// accessor is asked for a type it does not hold.
Text found(Value v) {
  Type t = v.type();
  return found_text(t, t == Type::boolean && v.as_bool(), t == Type::unsigned_integer ? v.as_unsigned() : 0,
                    t == Type::negative_integer ? v.as_negative() : 0, t == Type::floating ? v.as_double() : 0.0,
                    t == Type::string ? v.as_string() : std::string_view());
}

// For example, a null where a string belongs gives "invalid type: null, expected a string".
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

// For example, a two-element StreamInfo array gives "invalid length 2, expected struct StreamInfo
// with 3 elements".
Text invalid_length(std::size_t count, std::string_view expected) {
  Text t = "invalid length " + decimal(std::uint64_t{count}) + ", expected ";
  t += expected;
  return t;
}

// Singular for one field; zero gives "0 elements in sequence".
Text in_sequence(std::size_t fields) {
  return fields == 1 ? Text("1 element in sequence") : decimal(std::uint64_t{fields}) + " elements in sequence";
}

// ---- field values -----------------------------------------------------------------

Built<std::uint64_t> to_u64(Value v) {
  // A negative integer is a value error; any other type, floating point included, is a type error.
  switch (v.type()) {
    case Type::unsigned_integer: return v.as_unsigned();
    case Type::negative_integer: return tl::unexpected(invalid_value(found(v), "u64"));
    default: return tl::unexpected(invalid_type(v, "u64"));
  }
}

// Values up to 4294967295 fit; 4294967296 gives an invalid value error naming u32.
Built<std::uint32_t> to_u32(Value v) {
  switch (v.type()) {
    case Type::unsigned_integer:
      if (v.as_unsigned() <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(v.as_unsigned());
      return tl::unexpected(invalid_value(found(v), "u32"));
    case Type::negative_integer: return tl::unexpected(invalid_value(found(v), "u32"));
    default: return tl::unexpected(invalid_type(v, "u32"));
  }
}

Built<std::string> to_text(Value v) {
  if (v.is_string()) return std::string(v.as_string());
  return tl::unexpected(invalid_type(v, "a string"));
}

// Null becomes an empty optional; any other non-string fails through to_text with "expected a
// string".
Built<std::optional<std::string>> to_optional_text(Value v) {
  if (v.is_null()) return std::optional<std::string>();
  auto t = to_text(v);
  if (!t) return tl::unexpected(std::move(t.error()));
  return std::optional<std::string>(std::move(*t));
}

Built<std::optional<std::uint32_t>> to_optional_u32(Value v) {
  if (v.is_null()) return std::optional<std::uint32_t>();
  auto n = to_u32(v);
  if (!n) return tl::unexpected(std::move(n.error()));
  return std::optional<std::uint32_t>(*n);
}

// An enumeration value: its name as a string, or a map with that name as its
// only key and null or {} as the value.
template <typename E, std::size_t N>
Built<E> to_enum(Value v, const std::array<std::string_view, N>& names) {
  // The string form: a name found in the table gives its index as the enum value.
  if (v.is_string()) {
    int i = index_of(names, v.as_string());
    if (i < 0) return tl::unexpected(unknown_variant(v.as_string(), names));
    return static_cast<E>(i);
  }
  if (v.is_object()) {
    // A map with zero or several keys is rejected before any key is looked at.
    if (v.size() != 1) return tl::unexpected(invalid_value("map", "map with a single key"));
    auto m = *v.members().begin();
    int i = index_of(names, m.key);
    if (i < 0) return tl::unexpected(unknown_variant(m.key, names));
    // For example, {"Live": null} and {"Live": {}} both give Live, while {"Live": 1} fails with
    // "expected unit".
    if (!m.value.is_null() && !(m.value.is_object() && m.value.size() == 0))
      return tl::unexpected(invalid_type(m.value, "unit"));
    return static_cast<E>(i);
  }
  return tl::unexpected(invalid_type(v, "string or map"));
}

// Declared ahead because make_json and to_json call each other for nested arrays and maps.
nlohmann::json to_json(Value v);

// Makes the JSON value of `v` through `make(args...)`, which constructs it in
// place (a map member, for one).
template <typename Make>
void make_json(Value v, Make&& make) {
  // Scalars go straight to make; arrays and maps are built by to_json and handed over whole.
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

// Turns a tree value into an nlohmann::json value, for payloads kept as free-form JSON such as the
// Stats reply.
nlohmann::json to_json(Value v) {
  switch (v.type()) {
    case Type::array: {
      nlohmann::json a(nlohmann::json::value_t::array);
      auto& arr = a.get_ref<nlohmann::json::array_t&>();
      arr.reserve(v.size());
      // Elements keep their order; reserve sizes the array once for all of them.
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
          // A later duplicate replaces the earlier value in place, so the map holds one entry per
          // key.
          at->second = to_json(m.value);
          continue;
        }
        make_json(m.value, [&](auto&& x) {
          // at is where lower_bound placed the missing key, so the hint puts the new member in
          // position without a second search.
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

// Turns a built result into a Fault, writing out only when the build succeeded.
template <typename T>
Fault assign(T& out, Built<T>&& r) {
  if (!r) return std::move(r.error());
  out = std::move(*r);
  return std::nullopt;
}

// ---- structs and tagged unions --------------------------------------------------

// What a struct or variant is built from: an object's members (less the tag
// key) or an array's elements (less the tag element).
struct Content {
  // The struct's object or array in the tree.
  Value v;
  // True for the array form, where fields come by position rather than by key.
  bool seq = false;
  std::size_t skip = 0;       // array: leading elements that are not fields
  std::string_view tag_key;   // object: the key to pass over
};

// Hands each field's value to `on_field(index, value)`; gives the fields seen.
template <typename F>
Built<unsigned> read_fields(const Content& c, std::initializer_list<std::string_view> names,
                            std::string_view seq_expect, F&& on_field) {
  // Fields are tracked as bits of an unsigned mask, one bit per name; the structs here have at
  // most four fields.
  const std::size_t nf = names.size();
  if (c.seq) {
    // skip never exceeds the size: split_union sets it to 1 only for an array that is not empty,
    // and every other Content uses 0.
    const std::size_t n = c.v.size() - c.skip;
    auto it = c.v.elements().begin();
    for (std::size_t k = 0; k < c.skip; ++k) ++it;
    for (std::size_t i = 0; i < nf; ++i, ++it) {
      // Too few elements fail at the first absent position, after the earlier fields were already
      // handed over; for example ["Queued", 5] gives "invalid length 1, expected struct variant
      // StreamEvent::Queued with 2 elements".
      if (i >= n) return tl::unexpected(invalid_length(n, seq_expect));
      if (Fault f = on_field(i, *it)) return tl::unexpected(std::move(*f));
    }
    // Extra elements fail only after every field was read.
    if (n > nf) return tl::unexpected(invalid_length(n, in_sequence(nf)));
    // Every bit set, so missing() finds nothing; in the array form even optional fields must be
    // present.
    return (1u << nf) - 1;
  }
  unsigned seen = 0;
  for (auto m : c.v.members()) {
    // The tag member of a nested union is passed over here, and not reported as a field.
    if (!c.tag_key.empty() && m.key == c.tag_key) continue;
    std::size_t i = 0;
    for (std::string_view name : names) {
      if (name == m.key) break;
      ++i;
    }
    if (i == nf) continue;  // not a field: ignored
    // Only repeated field names are rejected; repeated unknown keys were already passed over
    // above.
    if (seen & (1u << i)) return tl::unexpected("duplicate field `" + std::string(m.key) + "`");
    seen |= 1u << i;
    if (Fault f = on_field(i, m.value)) return tl::unexpected(std::move(*f));
  }
  return seen;
}

// The first required field, in declared order, that was not seen.
Fault missing(unsigned seen, std::initializer_list<std::string_view> names, unsigned required) {
  // The usual case of every required field seen returns at once, without a walk through the names.
  if ((seen & required) == required) return std::nullopt;
  std::size_t i = 0;
  for (std::string_view name : names) {
    // For example, seen 0b01 with required 0b11 for {"position", "queue_len"} gives "missing field
    // `queue_len`".
    if ((required & (1u << i)) && !(seen & (1u << i))) return "missing field `" + std::string(name) + "`";
    ++i;
  }
  return std::nullopt;
}

// A struct whose fields are all required unless `optional_mask` says so.
template <typename F>
Fault build_fields(const Content& c, std::initializer_list<std::string_view> names, std::string_view seq_expect,
                   unsigned optional_mask, F&& on_field) {
  auto seen = read_fields(c, names, seq_expect, on_field);
  if (!seen) return std::move(seen.error());
  // For StreamInfo, all is 0b111 and its mask is 0b100, so stream and url are required and name
  // may be absent; an absent optional field keeps whatever value the target already held.
  unsigned all = (1u << names.size()) - 1;
  return missing(*seen, names, all & ~optional_mask);
}

// A variant without fields: any members are ignored, but the array form
// must have nothing after the tag.
Fault build_unit(const Content& c) {
  // For example, ["Admitted", 1] gives "invalid length 1, expected 0 elements in sequence".
  if (c.seq && c.v.size() > c.skip) return invalid_length(c.v.size() - c.skip, in_sequence(0));
  return std::nullopt;
}

// The tag of a nested union (Reply, StreamEvent): a name or an index.
template <std::size_t N>
Built<std::size_t> nested_tag(Value tag, const std::array<std::string_view, N>& names) {
  // A nested tag may be a variant name or its index.
  if (tag.is_string()) {
    int i = index_of(names, tag.as_string());
    if (i < 0) return tl::unexpected(unknown_variant(tag.as_string(), names));
    return static_cast<std::size_t>(i);
  }
  if (tag.type() == Type::unsigned_integer) {
    // For Reply (5 names), an index of 7 gives "invalid value: integer `7`, expected variant index
    // 0 <= i < 5".
    if (tag.as_unsigned() < N) return static_cast<std::size_t>(tag.as_unsigned());
    return tl::unexpected(invalid_value(found(tag), "variant index 0 <= i < " + decimal(std::uint64_t{N})));
  }
  return tl::unexpected(invalid_type(tag, "variant identifier"));
}

// Finds a nested union's variant and the content its fields come from.
template <std::size_t N>
Built<std::pair<std::size_t, Content>> split_union(Value v, std::string_view tag_key, std::string_view expecting,
                                                   const std::array<std::string_view, N>& names) {
  // Object form: every member is scanned, so a second tag anywhere is rejected, and the tag key
  // goes into the Content so that read_fields passes over it.
  if (v.is_object()) {
    std::optional<std::size_t> tag;
    for (auto m : v.members()) {
      if (m.key != tag_key) continue;
      if (tag) return tl::unexpected("duplicate field `" + std::string(tag_key) + "`");
      auto t = nested_tag(m.value, names);
      if (!t) return tl::unexpected(std::move(t.error()));
      tag = *t;
    }
    if (!tag) return tl::unexpected("missing field `" + std::string(tag_key) + "`");
    return std::pair{*tag, Content{v, false, 0, tag_key}};
  }
  // Array form: the first element is the tag, and skip 1 starts the fields after it.
  if (v.is_array()) {
    if (v.size() == 0) return tl::unexpected("missing field `" + std::string(tag_key) + "`");
    auto t = nested_tag(*v.elements().begin(), names);
    if (!t) return tl::unexpected(std::move(t.error()));
    return std::pair{*t, Content{v, true, 1, {}}};
  }
  // expecting names the union in the error, for example "internally tagged enum Reply".
  return tl::unexpected(invalid_type(v, expecting));
}

Built<StreamInfo> to_stream_info(Value v) {
  // The struct itself has no tag, so both forms start their fields at the first element or member.
  if (!v.is_object() && !v.is_array()) return tl::unexpected(invalid_type(v, "struct StreamInfo"));
  StreamInfo info;
  Content c{v, v.is_array(), 0, {}};
  Fault f = build_fields(c, {"stream", "url", "name"}, "struct StreamInfo with 3 elements", 0b100,
                         [&](std::size_t i, Value x) -> Fault {
                           switch (i) {
                             case 0: return assign(info.stream, to_text(x));
                             case 1: return assign(info.url, to_text(x));
                             default: return assign(info.name, to_optional_text(x));
                           }
                         });
  if (f) return tl::unexpected(std::move(*f));
  return info;
}

Built<std::vector<StreamInfo>> to_stream_list(Value v) {
  if (!v.is_array()) return tl::unexpected(invalid_type(v, "a sequence"));
  std::vector<StreamInfo> list;
  list.reserve(v.size());
  // The first failing element ends the list, and its error is returned as it stands.
  for (Value e : v.elements()) {
    auto info = to_stream_info(e);
    if (!info) return tl::unexpected(std::move(info.error()));
    list.push_back(std::move(*info));
  }
  return list;
}

// The builders below write into the value they are given, in place: a
// message is moved around enough as it is. On a fault the value is left half
// built and is not used.

Fault to_reply(Value v, Reply& out) {
  // The switch indexes follow kReplyNames, and nested_tag keeps every index below its size.
  auto split = split_union(v, "kind", "internally tagged enum Reply", kReplyNames);
  if (!split) return std::move(split.error());
  const Content& c = split->second;
  switch (split->first) {
    case 0: {
      // The alternative is chosen before its fields are read, and they are written straight into
      // it.
      auto& r = out.emplace<reply::Hello>();
      return build_fields(c, {"control_version"}, "struct variant Reply::Hello with 1 element", 0,
                          [&](std::size_t, Value x) { return assign(r.control_version, to_u32(x)); });
    }
    case 1: {
      auto& r = out.emplace<reply::Playing>();
      return build_fields(c, {"stream", "url", "name"}, "struct variant Reply::Playing with 3 elements", 0b100,
                          [&](std::size_t i, Value x) -> Fault {
                            switch (i) {
                              case 0: return assign(r.stream, to_text(x));
                              case 1: return assign(r.url, to_text(x));
                              default: return assign(r.name, to_optional_text(x));
                            }
                          });
    }
    case 2: {
      auto& r = out.emplace<reply::Streams>();
      return build_fields(c, {"streams"}, "struct variant Reply::Streams with 1 element", 0,
                          [&](std::size_t, Value x) { return assign(r.streams, to_stream_list(x)); });
    }
    case 3: {
      auto& r = out.emplace<reply::Stats>();
      return build_fields(c, {"stats"}, "struct variant Reply::Stats with 1 element", 0, [&](std::size_t, Value x) {
        // Any JSON value is accepted as stats and kept as a converted copy; this field cannot
        // fail.
        r.stats = to_json(x);
        return Fault();
      });
    }
    default:
      // Only index 4, Done, reaches here.
      out.emplace<reply::Done>();
      return build_unit(c);
  }
}

Fault to_stream_event(Value v, StreamEvent& out) {
  // Same scheme as to_reply, with the tag under "type" and indexes following kStreamEventNames.
  auto split = split_union(v, "type", "internally tagged enum StreamEvent", kStreamEventNames);
  if (!split) return std::move(split.error());
  const Content& c = split->second;
  switch (split->first) {
    case 0: {
      auto& e = out.emplace<stream_event::Queued>();
      return build_fields(c, {"position", "queue_len"}, "struct variant StreamEvent::Queued with 2 elements", 0,
                          [&](std::size_t i, Value x) {
                            return i == 0 ? assign(e.position, to_u32(x)) : assign(e.queue_len, to_u32(x));
                          });
    }
    case 1: out.emplace<stream_event::Admitted>(); return build_unit(c);
    case 2: {
      auto& e = out.emplace<stream_event::Source>();
      return build_fields(c, {"state"}, "struct variant StreamEvent::Source with 1 element", 0,
                          [&](std::size_t, Value x) { return assign(e.state, to_enum<SourceState>(x, kSourceStateNames)); });
    }
    case 3: {
      auto& e = out.emplace<stream_event::UpdateRequired>();
      return build_fields(c, {"min_version"}, "struct variant StreamEvent::UpdateRequired with 1 element", 0,
                          [&](std::size_t, Value x) { return assign(e.min_version, to_u32(x)); });
    }
    case 4: out.emplace<stream_event::UnknownStream>(); return build_unit(c);
    // Index 5, TrackerLost; unit events accept any members in the object form.
    default: out.emplace<stream_event::TrackerLost>(); return build_unit(c);
  }
}

// tag comes from server_tag, which accepts only names in kServerMsgNames, so it is 0 to 3 and the
// default covers Stopped.
Fault to_server_msg(std::size_t tag, const Content& c, ServerMsg& out) {
  switch (tag) {
    case 0: {
      auto& m = out.emplace<server_msg::Ok>();
      return build_fields(c, {"id", "result"}, "struct variant ServerMsg::Ok with 2 elements", 0,
                          [&](std::size_t i, Value x) {
                            // The result is a nested union read in place, and it brings its own
                            // error text.
                            return i == 0 ? assign(m.id, to_u64(x)) : to_reply(x, m.result);
                          });
    }
    case 1: {
      auto& m = out.emplace<server_msg::Error>();
      // control_version is the fourth bit (0b1000), so it is the one optional field.
      return build_fields(c, {"id", "code", "message", "control_version"},
                          "struct variant ServerMsg::Error with 4 elements", 0b1000,
                          [&](std::size_t i, Value x) -> Fault {
                            switch (i) {
                              case 0: return assign(m.id, to_u64(x));
                              case 1: return assign(m.code, to_enum<ErrorCode>(x, kErrorCodeNames));
                              case 2: return assign(m.message, to_text(x));
                              default: return assign(m.control_version, to_optional_u32(x));
                            }
                          });
    }
    case 2: {
      auto& m = out.emplace<server_msg::Viewer>();
      return build_fields(c, {"stream", "event"}, "struct variant ServerMsg::Viewer with 2 elements", 0,
                          [&](std::size_t i, Value x) {
                            return i == 0 ? assign(m.stream, to_text(x)) : to_stream_event(x, m.event);
                          });
    }
    default: {
      auto& m = out.emplace<server_msg::Stopped>();
      return build_fields(c, {"stream", "reason", "diag_path"}, "struct variant ServerMsg::Stopped with 3 elements",
                          0b100, [&](std::size_t i, Value x) -> Fault {
                            switch (i) {
                              case 0: return assign(m.stream, to_text(x));
                              case 1: return assign(m.reason, to_enum<StopReason>(x, kStopReasonNames));
                              default: return assign(m.diag_path, to_optional_text(x));
                            }
                          });
    }
  }
}

// ---- reading the outer value ------------------------------------------------------

zarn::Error decoding_error(std::string text) { return zarn::Error(std::move(text), ErrorKind::invalid_data); }

// Pairs the reader with its line so that an error can be given a position computed from the
// reader's index.
struct LineReader {
  std::string_view line;
  json::Reader& r;

  // The reader's syntax error, as the decoding error.
  tl::unexpected<zarn::Error> syntax() const { return fail(decoding_error(r.error().text())); }
  // An error of the outer value's shape, placed where the reader stands.
  tl::unexpected<zarn::Error> placed(Text text) const {
    // The position comes from the reader's current index, so the caller moves the reader first
    // when the error belongs further on.
    return fail(decoding_error(text + json::position_suffix(json::position_at(line, r.index()))));
  }

  // The outer tag's value: a string naming a variant, read straight from the
  // line (no index numbers here).
  Result<std::size_t> server_tag() {
    int c = r.peek();
    // Containers are turned down from the first character, before any scalar is read.
    if (c == '[') return placed(invalid_type("sequence", "variant identifier"));
    if (c == '{') return placed(invalid_type("map", "variant identifier"));
    json::Scalar s;
    if (!r.read_scalar(s)) return syntax();
    // For example, a tag of true gives "invalid type: boolean `true`, expected variant
    // identifier"; no string text is passed, since the value is not a string.
    if (s.type != Type::string)
      return placed(invalid_type(found_text(s.type, s.b, s.u, s.i, s.d, {}), "variant identifier"));
    // The tag text is taken from the line through the reader.
    std::string_view name = r.view(s.s);
    int i = index_of(kServerMsgNames, name);
    if (i < 0) return placed(unknown_variant(name, kServerMsgNames));
    return static_cast<std::size_t>(i);
  }
};

}  // namespace

// ---- public operations -------------------------------------------------------------

std::string_view name(ErrorCode v) { return kErrorCodeNames[static_cast<std::size_t>(v)]; }
// The value indexes the table directly, so the enum order and the table order must stay the same.
std::string_view name(StopReason v) { return kStopReasonNames[static_cast<std::size_t>(v)]; }
std::string_view name(SourceState v) { return kSourceStateNames[static_cast<std::size_t>(v)]; }

// Lines up to this size keep the per-thread tree's capacity for the next.
constexpr std::size_t kKeepTreeBelow = 64 * 1024;

// The outer value must be an object or an array. The object branch attaches only members other
// than "type" to the root through set_key, and the array branch reads the tag with read_scalar
// before reading the other elements with read_value. The Content built afterwards has no tag key
// and no skip.
Result<ServerMsg> decode_server_msg(std::string_view line) {
  using Step = json::Reader::Step;
  // One tree per thread, reused, so a line costs no allocation for its nodes;
  // what a long line made it grow to is given back once the line is decoded.
  thread_local json::Tree tree;
  // Clearing resets the reused tree for this line while keeping its capacity.
  tree.clear(line);
  // Runs on every return path, errors included, so a long line releases the tree however decoding
  // ends.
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
    // The start index is taken before the brace is opened, so the root node's span covers the
    // brace.
    const std::size_t begin = r.index();
    (void)r.open();
    std::uint32_t root = r.begin_node(Type::object, begin);
    bool have_tag = false;
    for (bool first = true;; first = false) {
      json::StringRef key;
      // first tells next_key whether this is the object's first key.
      Step step = r.next_key(first, key);
      if (step == Step::failed) return lr.syntax();
      if (step == Step::end) break;
      // The index just after the key, taken before the colon is read, is passed to set_key for
      // that member.
      const std::size_t key_end = r.index();
      if (r.view(key) == "type") {
        if (have_tag) {
          // Placed as the reader leaves the object: after whitespace, and
          // after a closing brace that follows at once.
          if (r.peek() == '}') r.advance();
          return lr.placed("duplicate field `type`");
        }
        // The tag is read straight from the line, and the loop moves on without attaching a node
        // for it.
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
    // The node's end is recorded at the index after the closing brace.
    r.close();
    r.advance();
    r.end_node(root, r.index());
    // A missing tag is found only after the whole object is read, so the error sits after the
    // closing brace; {"id":1} gives "missing field `type`" there.
    if (!have_tag) return lr.placed("missing field `type`");
    content = Content{tree.value(root), false, 0, {}};
  } else if (c == '[') {
    const std::size_t begin = r.index();
    (void)r.open();
    std::uint32_t root = r.begin_node(Type::array, begin);
    Step more = r.next_element(true);
    if (more == Step::failed) return lr.syntax();
    // For [], the reader moves past the bracket first, so the error is placed after it.
    if (more == Step::end) {
      r.advance();
      return lr.placed("missing field `type`");
    }
    // The tag must be the first element, and it is a name here, not an index.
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
    // seq is true, so read_fields takes the fields by position from the root array.
    content = Content{tree.value(root), true, 0, {}};
  } else {
    json::Scalar s;
    if (!r.read_scalar(s)) return lr.syntax();
    std::string_view text = s.type == Type::string ? r.view(s.s) : std::string_view();
    return lr.placed(
        invalid_type(found_text(s.type, s.b, s.u, s.i, s.d, text), "internally tagged enum ServerMsg"));
  }

  // A default-constructed Result holds a ServerMsg for the builders to write into.
  Result<ServerMsg> msg;
  // Builder faults carry no position. They are checked before finish(), so a line with both a bad
  // field and trailing text reports the field.
  if (Fault f = to_server_msg(tag, *content, *msg)) return fail(decoding_error(std::move(*f)));
  if (!r.finish()) return lr.syntax();
  return msg;
}

// ---- writing requests ------------------------------------------------------------

namespace {

// The key always gets a leading comma; encode_request writes id first, so no key is ever first in
// the object.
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

// The key is always written; an absent cap becomes an explicit null.
void append_cap(std::string& out, const std::optional<std::uint64_t>& cap) {
  append_key(out, "upload_cap_bps");
  if (cap)
    append_number(out, *cap);
  else
    out += "null";
}

}  // namespace

// Writes id and type first, then the fields of the chosen message. For example, id 7 with
// Hello{control_version 2} gives {"id":7,"type":"Hello","control_version":2}.
std::string encode_request(std::uint64_t id, const ClientMsg& msg) {
  // Room for a request and its newline, so that it is written without growing.
  std::string out;
  out.reserve(128);
  out += "{\"id\":";
  append_number(out, id);
  out += ",\"type\":\"";
  // Indexed by the variant's alternative, so kClientMsgNames must follow ClientMsg's order.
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

// Builds text of the form Name { field: value, ... }. For example, Queued with position 2 and
// queue_len 5 becomes "Queued { position: 2, queue_len: 5 }": open writes the name, the first
// field adds " { ", later fields add ", ", and close adds " }".
class DebugWriter {
 public:
  std::string out;

  DebugWriter& open(std::string_view name) {
    out += name;
    // Reset here so that a struct nested inside a field starts its own brace.
    first_ = true;
    return *this;
  }
  DebugWriter& field(std::string_view name) {
    // Returns the writer, so a value call can be chained right after the field name.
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
            // An empty list gives "Streams { streams: [] }".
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
            // Compact single-line output; invalid UTF-8 in strings is replaced rather than
            // raising.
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
            // Enum values are written bare by name, without quotes.
            open("Source").field("state").out += name(v.state);
            close();
          } else if constexpr (std::is_same_v<T, stream_event::UpdateRequired>) {
            open("UpdateRequired").field("min_version").number(v.min_version);
            close();
          } else {
            // Events without fields are written by name alone, indexed by the alternative.
            out += kStreamEventNames[e.index()];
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
            // Messages without fields are written by name alone, as in encode_request.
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
  // True until a field is written since the last open, which tells field whether to open the
  // brace.
  bool first_ = true;
};

}  // namespace

// Each entry point uses a fresh writer and moves its text out.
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
