/*
 * Checks the control protocol codec: encode_request turns a request id and a ClientMsg into one
 * compact JSON line, and decode_server_msg turns one line into a ServerMsg or an error whose text
 * is compared word for word. Most tests compare strings. The decoded helper folds a success into
 * its debug_text and a failure into "error: " plus the message, so one case table holds both kinds
 * of outcome. Further tests pin the nesting limit, the typed values kept in stats, the JSON names
 * of enumeration values and how debug_text prints each shape.
 */
#include <string>

#include <gtest/gtest.h>

#include "zarn/control/protocol.hpp"

namespace {

using namespace zarn::control;

// Both outcomes become one string: a decoded message becomes its debug_text, a refusal becomes
// "error: " followed by the message.
std::string decoded(std::string_view line) {
  auto msg = decode_server_msg(line);
  if (!msg) return "error: " + msg.error().message();
  return debug_text(*msg);
}

// Writes `depth` openings and then as many closings, so nested(3, "[", "]") is "[[[]]]"; the
// nesting test uses it to land exactly on the limit.
std::string nested(int depth, std::string_view open, std::string_view close) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

// Keys come out as id, then type, then the message's own fields, with no spaces anywhere. An empty
// upload_cap_bps is written as null rather than left out, and Hello always carries control_version
// 1.
TEST(EncodeRequest, WritesCompactLinesWithKeysInOrder) {
  struct Case {
    std::uint64_t id;
    ClientMsg msg;
    std::string line;
  };
  // 18446744073709551615 is the largest u64, so both the id and the cap are shown written in full
  // at the very top of their range.
  const Case cases[] = {
      {1, client_msg::Hello{}, R"({"id":1,"type":"Hello","control_version":1})"},
      {2, client_msg::Subscribe{}, R"({"id":2,"type":"Subscribe"})"},
      {3, client_msg::List{}, R"({"id":3,"type":"List"})"},
      {4, client_msg::Play{"zarn1abc", std::nullopt}, R"({"id":4,"type":"Play","ticket":"zarn1abc","upload_cap_bps":null})"},
      {5, client_msg::Play{"zarn1abc", 500000}, R"({"id":5,"type":"Play","ticket":"zarn1abc","upload_cap_bps":500000})"},
      {6, client_msg::SetUploadCap{"s1", std::nullopt}, R"({"id":6,"type":"SetUploadCap","stream":"s1","upload_cap_bps":null})"},
      {7, client_msg::SetUploadCap{"s1", 18446744073709551615u},
       R"({"id":7,"type":"SetUploadCap","stream":"s1","upload_cap_bps":18446744073709551615})"},
      {8, client_msg::Stop{"s1"}, R"({"id":8,"type":"Stop","stream":"s1"})"},
      {9, client_msg::Stats{"s1"}, R"({"id":9,"type":"Stats","stream":"s1"})"},
      {18446744073709551615u, client_msg::Shutdown{}, R"({"id":18446744073709551615,"type":"Shutdown"})"},
  };
  // Each expected line ends at its closing brace, so encode_request adds no line terminator of its
  // own.
  for (const auto& c : cases) EXPECT_EQ(encode_request(c.id, c.msg), c.line);
}

TEST(EncodeRequest, EscapesOnlyWhatJsonRequires) {
  std::string ticket = "a\"b\\c\td\ne\rf\bg\fh";
  ticket += '\0';
  ticket += "\x01\x1f\x7f/é\xe2\x80\xa8z";
  std::string line = encode_request(4, client_msg::Play{ticket, std::nullopt});
  EXPECT_EQ(line,
            "{\"id\":4,\"type\":\"Play\",\"ticket\":\"a\\\"b\\\\c\\td\\ne\\rf\\bg\\fh\\u0000\\u0001\\u001f\x7f/"
            "é\xe2\x80\xa8z\",\"upload_cap_bps\":null}");
  // No raw newline or carriage return may remain, so the request stays on a single line whatever
  // its ticket holds.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\r'), std::string::npos);
}

// Covers each accepted shape: the internally tagged object with its tag in any position, unknown
// members skipped at any depth, variants picked by index, error codes as a name or a single-key
// map, the positional array form, and whitespace and escapes.
TEST(DecodeServerMsg, AcceptsEveryFormOfEachMessage) {
  struct Case {
    std::string line;
    std::string debug;
  };
  // Index tags count from zero in listing order. "kind":2 picks Streams from Hello, Playing,
  // Streams, Stats, Done, the five variants the refusal tests name, and ["Ok",5,[4]] picks Done
  // the same way. In the array form each field follows the tag by position, so ["b","v",null] is a
  // StreamInfo with name None. Repeated keys inside stats keep the last value, so "up" reads 2.
  const Case cases[] = {
      // the tag anywhere, in the outer object and in `result`
      {R"({"id":7,"result":{"kind":"Done"},"type":"Ok"})", "Ok { id: 7, result: Done }"},
      // unknown members ignored at every level, whatever their value; repeated ignored keys are fine
      {R"({"type":"Ok","id":7,"result":{"kind":"Done","label":[1,2]},"width":{"x":null}})", "Ok { id: 7, result: Done }"},
      {R"({"a":1,"type":"Ok","a":{"b":[]},"id":7,"result":{"kind":"Done"}})", "Ok { id: 7, result: Done }"},
      {R"({"type":"Ok","id":18446744073709551615,"result":{"kind":"Hello","control_version":1}})",
       "Ok { id: 18446744073709551615, result: Hello { control_version: 1 } }"},
      {R"({"type":"Ok","id":2,"result":{"kind":"Playing","stream":"s","url":"http://127.0.0.1/s","name":null}})",
       R"(Ok { id: 2, result: Playing { stream: "s", url: "http://127.0.0.1/s", name: None } })"},
      {R"({"type":"Ok","id":2,"result":{"url":"u","kind":"Playing","stream":"s","name":"Ch \"1\""}})",
       R"(Ok { id: 2, result: Playing { stream: "s", url: "u", name: Some("Ch \"1\"") } })"},
      // index-number tags for Reply and StreamEvent
      {R"({"type":"Ok","id":1,"result":{"kind":2,"streams":[]}})", "Ok { id: 1, result: Streams { streams: [] } }"},
      {R"({"type":"Viewer","stream":"a","event":{"type":1}})", R"(Viewer { stream: "a", event: Admitted })"},
      {R"({"type":"Ok","id":3,"result":{"kind":"Streams","streams":[{"stream":"a","url":"u","name":"A"},["b","v",null]]}})",
       R"(Ok { id: 3, result: Streams { streams: [StreamInfo { stream: "a", url: "u", name: Some("A") }, StreamInfo { stream: "b", url: "v", name: None }] } })"},
      {R"({"type":"Ok","id":1,"result":{"kind":"Stats","stats":null}})", "Ok { id: 1, result: Stats { stats: null } }"},
      {R"({"type":"Ok","id":1,"result":{"kind":"Stats","stats":{"up":1,"x":[1.5,-2],"up":2}}})",
       R"(Ok { id: 1, result: Stats { stats: {"up":2,"x":[1.5,-2]} } })"},
      // Error: control_version missing, null, at its bound; codes as single-key maps
      {R"({"type":"Error","id":0,"code":"BadTicket","message":"no"})",
       R"(Error { id: 0, code: BadTicket, message: "no", control_version: None })"},
      {R"({"type":"Error","id":1,"code":"Engine","message":"m","control_version":null})",
       R"(Error { id: 1, code: Engine, message: "m", control_version: None })"},
      {R"({"type":"Error","id":1,"code":"VersionMismatch","message":"m","control_version":4294967295})",
       R"(Error { id: 1, code: VersionMismatch, message: "m", control_version: Some(4294967295) })"},
      {R"({"type":"Error","id":1,"code":{"BadTicket":null},"message":"m"})",
       R"(Error { id: 1, code: BadTicket, message: "m", control_version: None })"},
      {R"({"type":"Error","id":1,"code":{"UnknownStream":{}},"message":"m"})",
       R"(Error { id: 1, code: UnknownStream, message: "m", control_version: None })"},
      {R"({"type":"Viewer","stream":"a","event":{"type":"Queued","position":2,"queue_len":5}})",
       R"(Viewer { stream: "a", event: Queued { position: 2, queue_len: 5 } })"},
      {R"({"type":"Viewer","stream":"a","event":{"state":{"Offline":null},"type":"Source"}})",
       R"(Viewer { stream: "a", event: Source { state: Offline } })"},
      {R"({"type":"Viewer","stream":"a","event":{"type":"UpdateRequired","min_version":3}})",
       R"(Viewer { stream: "a", event: UpdateRequired { min_version: 3 } })"},
      {R"({"type":"Viewer","stream":"a","event":{"type":"TrackerLost","extra":1}})",
       R"(Viewer { stream: "a", event: TrackerLost })"},
      {R"({"type":"Stopped","stream":"s","reason":"Failed"})", R"(Stopped { stream: "s", reason: Failed, diag_path: None })"},
      {R"({"type":"Stopped","stream":"s","reason":"Idle","diag_path":"C:\\d"})",
       R"(Stopped { stream: "s", reason: Idle, diag_path: Some("C:\\d") })"},
      // the array form
      {R"(["Ok",5,{"kind":"Done"}])", "Ok { id: 5, result: Done }"},
      {R"(["Ok",5,[4]])", "Ok { id: 5, result: Done }"},
      {R"(["Ok",5,[0,1]])", "Ok { id: 5, result: Hello { control_version: 1 } }"},
      {R"(["Error",1,"Engine","m",null])", R"(Error { id: 1, code: Engine, message: "m", control_version: None })"},
      {R"(["Viewer","a",["Queued",1,2]])", R"(Viewer { stream: "a", event: Queued { position: 1, queue_len: 2 } })"},
      {R"(["Stopped","s","User",null])", R"(Stopped { stream: "s", reason: User, diag_path: None })"},
      // whitespace around the value and between tokens; escapes decoded
      {" \t{ \"type\" : \"Ok\" , \"id\" : 1 , \"result\" : { \"kind\" : \"Done\" } } \t\r",
       "Ok { id: 1, result: Done }"},
      {R"({"type":"Stopped","stream":"\u00e9\ud83d\ude00\/\u0000","reason":"User"})",
       "Stopped { stream: \"é\xF0\x9F\x98\x80/\\0\", reason: User, diag_path: None }"},
  };
  // The failure message carries the input line, so a broken case names itself.
  for (const auto& c : cases) EXPECT_EQ(decoded(c.line), c.debug) << c.line;
}

TEST(DecodeServerMsg, RefusesWithTheExactText) {
  struct Case {
    std::string line;
    std::string error;
  };
  // Worked column: in {"type":"Ok","type":"Ok"} the closing quote of the repeated key is character
  // 19, so the duplicate is reported before its value is read, and the garbage case gives 19 too.
  // Numbers take their type from their form. A fraction or exponent makes a floating point, even
  // in 1.0 and 1e3. -0 is the float -0.0. Integers above the u64 maximum become floats such as
  // 1.8446744073709552e19. Negatives down to -9223372036854775808 stay integers, and one lower
  // turns float.
  const Case cases[] = {
      // reading the outer value: placed errors
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected internally tagged enum ServerMsg at line 1 column 1"},
      {R"( "Ok" )", "invalid type: string \"Ok\", expected internally tagged enum ServerMsg at line 1 column 5"},
      {"null", "invalid type: null, expected internally tagged enum ServerMsg at line 1 column 4"},
      {"true x", "invalid type: boolean `true`, expected internally tagged enum ServerMsg at line 1 column 4"},
      {"-1.5", "invalid type: floating point `-1.5`, expected internally tagged enum ServerMsg at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"type":"ok"})", "unknown variant `ok`, expected one of `Ok`, `Error`, `Viewer`, `Stopped` at line 1 column 12"},
      {R"({"type":"OK","id":1})", "unknown variant `OK`, expected one of `Ok`, `Error`, `Viewer`, `Stopped` at line 1 column 12"},
      {R"({"type":0})", "invalid type: integer `0`, expected variant identifier at line 1 column 9"},
      {R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"type":{}})", "invalid type: map, expected variant identifier at line 1 column 8"},
      {R"({"type":["Ok"]})", "invalid type: sequence, expected variant identifier at line 1 column 8"},
      {R"({"type":"Ok","type":"Ok"})", "duplicate field `type` at line 1 column 19"},
      {R"({"type":"Ok","type"})", "duplicate field `type` at line 1 column 20"},
      {R"({"type":"Ok","type"  :1})", "duplicate field `type` at line 1 column 21"},
      {R"({"type":"Ok","type":"Ok" garbage)", "duplicate field `type` at line 1 column 19"},
      {R"({"id":1})", "missing field `type` at line 1 column 8"},
      {"{} ", "missing field `type` at line 1 column 2"},
      {"[ ]", "missing field `type` at line 1 column 3"},
      {"[5]", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {"[{}]", "invalid type: map, expected variant identifier at line 1 column 1"},
      {R"(["ok",1])", "unknown variant `ok`, expected one of `Ok`, `Error`, `Viewer`, `Stopped` at line 1 column 5"},
      // syntax errors, placed
      {R"({"type":"Ok",})", "trailing comma at line 1 column 14"},
      {R"({"type":"Ok" "id":1})", "expected `,` or `}` at line 1 column 14"},
      {R"({"type" "Ok"})", "expected `:` at line 1 column 9"},
      {R"({"type":"Ok","a":[1,]})", "trailing comma at line 1 column 21"},
      {R"({"type":"Ok","a":[1 2]})", "expected `,` or `]` at line 1 column 21"},
      {R"({"type":"Ok","a":[1)", "EOF while parsing a list at line 1 column 19"},
      {R"({"type":"Ok","a":{)", "EOF while parsing an object at line 1 column 18"},
      {R"({"type":"Ok","a":{1:2}})", "key must be a string at line 1 column 19"},
      {R"({"type":"Ok",)", "EOF while parsing a value at line 1 column 13"},
      {R"({"type":"Ok","a":)", "EOF while parsing a value at line 1 column 17"},
      {R"({"type":"Ok","a":"x)", "EOF while parsing a string at line 1 column 19"},
      {R"({"type":"Ok","a":"\x"})", "invalid escape at line 1 column 20"},
      {R"({"type":"Ok","a":"\u12G4"})", "invalid escape at line 1 column 24"},
      {R"({"type":"Ok","a":"\u12)", "EOF while parsing a string at line 1 column 22"},
      {R"({"type":"Ok","a":"\uDC00"})", "lone leading surrogate in hex escape at line 1 column 24"},
      {R"({"type":"Ok","a":"\uD800x"})", "unexpected end of hex escape at line 1 column 25"},
      {R"({"type":"Ok","a":"\uD800\n"})", "unexpected end of hex escape at line 1 column 26"},
      {R"({"type":"Ok","a":"\uD800\u0041"})", "lone leading surrogate in hex escape at line 1 column 30"},
      {"{\"type\":\"Ok\",\"a\":\"\t\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 19"},
      {std::string("{\"type\":\"Ok\",\"a\":\"") + '\0' + "\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 19"},
      {"{\"type\":\"Ok\",\"a\":\"\xFF\"}", "invalid unicode code point at line 1 column 20"},
      {R"({"type":"Ok","a":01})", "invalid number at line 1 column 19"},
      {R"({"type":"Ok","a":-x})", "invalid number at line 1 column 19"},
      {R"({"type":"Ok","a":1.})", "invalid number at line 1 column 20"},
      {R"({"type":"Ok","a":1.)", "EOF while parsing a value at line 1 column 19"},
      {R"({"type":"Ok","a":1e})", "invalid number at line 1 column 20"},
      {R"({"type":"Ok","a":1e400})", "number out of range at line 1 column 22"},
      {R"({"type":"Ok","a":.5})", "expected value at line 1 column 18"},
      {R"({"type":"Ok","a":NaN})", "expected value at line 1 column 18"},
      {R"({"type":"Ok","a":'x'})", "expected value at line 1 column 18"},
      {R"({"type":"Ok","a":tru})", "expected ident at line 1 column 21"},
      {R"({"type":"Ok","id":1,"result":{"kind":"Done"}} x)", "trailing characters at line 1 column 47"},
      {R"({"type":"Ok","id":1,"result":{"kind":"Done"}}})", "trailing characters at line 1 column 46"},
      // building errors: no position
      {R"({"type":"Ok"})", "missing field `id`"},
      {R"({"type":"Ok","id":1})", "missing field `result`"},
      {R"({"type":"Ok","id":1,"id":2})", "duplicate field `id`"},
      {R"({"type":"Error","id":1,"code":"Engine","message":"m","control_version":1,"control_version":null})",
       "duplicate field `control_version`"},
      {R"({"type":"Ok","id":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"type":"Ok","id":-0})", "invalid type: floating point `-0.0`, expected u64"},
      {R"({"type":"Ok","id":1e3})", "invalid type: floating point `1000.0`, expected u64"},
      {R"({"type":"Ok","id":1.5e300})", "invalid type: floating point `1.5e300`, expected u64"},
      {R"({"type":"Ok","id":0.00001})", "invalid type: floating point `0.00001`, expected u64"},
      {R"({"type":"Ok","id":1e-7})", "invalid type: floating point `1e-7`, expected u64"},
      {R"({"type":"Ok","id":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"type":"Ok","id":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"Ok","id":-9223372036854775808})", "invalid value: integer `-9223372036854775808`, expected u64"},
      {R"({"type":"Ok","id":-9223372036854775809})",
       "invalid type: floating point `-9.223372036854776e18`, expected u64"},
      {R"({"type":"Ok","id":"1"})", "invalid type: string \"1\", expected u64"},
      {R"({"type":"Ok","id":true})", "invalid type: boolean `true`, expected u64"},
      {R"({"type":"Ok","id":null})", "invalid type: null, expected u64"},
      {R"({"type":"Ok","id":[]})", "invalid type: sequence, expected u64"},
      {R"({"type":"Ok","id":{}})", "invalid type: map, expected u64"},
      {R"({"type":"Error","id":1,"code":"Engine","message":"m","control_version":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"Error","id":1,"code":"Engine","message":"m","control_version":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"Error","id":1,"code":"badTicket","message":"m"})",
       "unknown variant `badTicket`, expected one of `BadRequest`, `VersionMismatch`, `HelloRequired`, `BadTicket`, "
       "`UnknownStream`, `Engine`"},
      {R"({"type":"Error","id":1,"code":{"Nope":null},"message":"m"})",
       "unknown variant `Nope`, expected one of `BadRequest`, `VersionMismatch`, `HelloRequired`, `BadTicket`, "
       "`UnknownStream`, `Engine`"},
      {R"({"type":"Error","id":1,"code":{"BadTicket":1},"message":"m"})", "invalid type: integer `1`, expected unit"},
      {R"({"type":"Error","id":1,"code":{"BadTicket":[]},"message":"m"})", "invalid type: sequence, expected unit"},
      {R"({"type":"Error","id":1,"code":{},"message":"m"})", "invalid value: map, expected map with a single key"},
      {R"({"type":"Error","id":1,"code":{"BadTicket":null,"Engine":null},"message":"m"})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"Error","id":1,"code":5,"message":"m"})", "invalid type: integer `5`, expected string or map"},
      {R"({"type":"Error","id":1,"code":["BadTicket"],"message":"m"})", "invalid type: sequence, expected string or map"},
      {R"({"type":"Error","id":1,"code":"Engine","message":7})", "invalid type: integer `7`, expected a string"},
      {R"({"type":"Stopped","stream":"s","reason":"User","diag_path":false})",
       "invalid type: boolean `false`, expected a string"},
      {R"({"type":"Stopped","stream":"s"})", "missing field `reason`"},
      {R"({"type":"Stopped","stream":"s","reason":"Crashed"})",
       "unknown variant `Crashed`, expected one of `User`, `Idle`, `UpdateRequired`, `UnknownStream`, `Shutdown`, "
       "`Failed`"},
      {R"({"type":"Viewer","stream":"a","event":{"type":"Source","state":"live"}})",
       "unknown variant `live`, expected one of `Live`, `Reconnecting`, `Offline`"},
      {R"({"type":"Ok","id":1,"result":{"kind":"Stats"}})", "missing field `stats`"},
      {R"({"type":"Ok","id":1,"result":{"kind":5}})", "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {R"({"type":"Viewer","stream":"a","event":{"type":6}})",
       "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {R"({"type":"Ok","id":1,"result":{"kind":-1}})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":"Ok","id":1,"result":{"kind":null}})", "invalid type: null, expected variant identifier"},
      {R"({"type":"Ok","id":1,"result":{"kind":"done"}})",
       "unknown variant `done`, expected one of `Hello`, `Playing`, `Streams`, `Stats`, `Done`"},
      {R"({"type":"Ok","id":1,"result":{"kind":"Done","kind":"Done"}})", "duplicate field `kind`"},
      {R"({"type":"Ok","id":1,"result":{}})", "missing field `kind`"},
      {R"({"type":"Ok","id":1,"result":[]})", "missing field `kind`"},
      {R"({"type":"Ok","id":1,"result":"Done"})", "invalid type: string \"Done\", expected internally tagged enum Reply"},
      {R"({"type":"Ok","id":1,"result":null})", "invalid type: null, expected internally tagged enum Reply"},
      {R"({"type":"Viewer","stream":"a","event":1})", "invalid type: integer `1`, expected internally tagged enum StreamEvent"},
      {R"({"type":"Viewer","stream":"a","event":{"type":"Queued","position":1}})", "missing field `queue_len`"},
      {R"({"type":"Ok","id":1,"result":{"kind":"Streams","streams":{}}})", "invalid type: map, expected a sequence"},
      {R"({"type":"Ok","id":1,"result":{"kind":"Streams","streams":[1]}})", "invalid type: integer `1`, expected struct StreamInfo"},
      {R"({"type":"Ok","id":1,"result":{"kind":"Streams","streams":[{"stream":"a"}]}})", "missing field `url`"},
      {R"({"type":"Ok","id":1,"result":{"kind":"Streams","streams":[["a","u"]]}})",
       "invalid length 2, expected struct StreamInfo with 3 elements"},
      {R"({"type":"Ok","id":1,"result":{"kind":"Streams","streams":[["a","u",null,1]]}})",
       "invalid length 4, expected 3 elements in sequence"},
      // array form lengths
      {R"(["Ok"])", "invalid length 0, expected struct variant ServerMsg::Ok with 2 elements"},
      {R"(["Ok",5])", "invalid length 1, expected struct variant ServerMsg::Ok with 2 elements"},
      {R"(["Ok",5,{"kind":"Done"},0])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["Ok","5"])", "invalid type: string \"5\", expected u64"},
      {R"(["Ok",5,["Hello"]])", "invalid length 0, expected struct variant Reply::Hello with 1 element"},
      {R"(["Ok",5,["Hello",1,2]])", "invalid length 2, expected 1 element in sequence"},
      {R"(["Ok",5,["Done",1]])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["Stopped","s","User"])", "invalid length 2, expected struct variant ServerMsg::Stopped with 3 elements"},
      {R"(["Viewer","a",["Queued",1]])", "invalid length 1, expected struct variant StreamEvent::Queued with 2 elements"},
      // a bad field is reported before trailing characters
      {R"({"type":"Ok","id":-1} x)", "invalid value: integer `-1`, expected u64"},
  };
  // The last case shows a bad field is reported even when trailing characters follow, since
  // building happens before that check.
  for (const auto& c : cases) EXPECT_EQ(decoded(c.line), "error: " + c.error) << c.line;
}

// A refusal has kind invalid_data and no cause. The offending string is quoted with its newline
// written as \n, so the error text itself stays on one line.
TEST(DecodeServerMsg, ErrorsAreInvalidDataAndOneLine) {
  auto msg = decode_server_msg("{\"type\":\"Ok\",\"id\":\"a\\nb\"}");
  ASSERT_FALSE(msg);
  EXPECT_EQ(msg.error().kind(), zarn::ErrorKind::invalid_data);
  EXPECT_EQ(msg.error().message(), "invalid type: string \"a\\nb\", expected u64");
  EXPECT_EQ(msg.error().cause(), nullptr);
}

TEST(DecodeServerMsg, NestingLimitIs127CountingTheOuterObject) {
  // 1 (outer) + 126 = 127 levels through an ignored member; one more fails
  // at the opening bracket of the 128th level.
  const std::string head = R"({"type":"Ok","id":1,"result":{"kind":"Done"},"x":)";
  EXPECT_EQ(decoded(head + nested(126, "[", "]") + "}"), "Ok { id: 1, result: Done }");
  // The 127th bracket opens level 128 and is reported at its own column, head.size() + 127, since
  // head ends just before the first bracket.
  EXPECT_EQ(decoded(head + nested(127, "[", "]") + "}"),
            "error: recursion limit exceeded at line 1 column " + std::to_string(head.size() + 127));
  // inside stats: outer object, result, stats object = 3 levels
  const std::string stats = R"({"type":"Ok","id":1,"result":{"kind":"Stats","stats":{"a":)";
  // Outer object, result and stats plus 124 arrays make 3 + 124 = 127 levels, still within the
  // limit.
  auto deep = decode_server_msg(stats + nested(124, "[", "]") + "}}}");
  ASSERT_TRUE(deep) << deep.error().message();
  // With 125 arrays the depth reaches 128. substr(0, 31) keeps "error: " and the 24 characters of
  // the reason, so the column is not compared.
  EXPECT_EQ(decoded(stats + nested(125, "[", "]") + "}}}").substr(0, 31), "error: recursion limit exceeded");
  // the array form counts its outer array
  EXPECT_EQ(decoded(R"(["Ok",1,["Done"],)" + nested(126, "{\"a\":", "}").insert(126 * 5, "0") + "]"), "error: invalid length 3, expected 2 elements in sequence");
  // The array form's outer array counts as a level. The line above nests 126 objects and inserts a
  // 0 at offset 126 * 5 = 630, between the last {"a": and the first }, so it passes the depth
  // check and fails only on its extra element. Here 127 arrays exceed the limit.
  EXPECT_EQ(decoded(R"(["Ok",1,["Done"],)" + nested(127, "[", "]") + "]").substr(0, 31), "error: recursion limit exceeded");
}

// Stats stays a generic JSON value equal to its source text, and it keeps integer kinds: 1200
// reads as unsigned and -3 as signed.
TEST(DecodeServerMsg, KeepsTypedValues) {
  auto msg = decode_server_msg(
      R"({"type":"Ok","id":9,"result":{"kind":"Stats","stats":{"upload_bps":1200,"peers":-3,"ratio":0.5,"ok":true,"s":"x","n":null,"l":[1]}}})");
  ASSERT_TRUE(msg);
  // std::get throws when the variant held is another one, so these lines also check which message
  // and reply were chosen.
  const auto& ok = std::get<server_msg::Ok>(*msg);
  EXPECT_EQ(ok.id, 9u);
  const auto& stats = std::get<reply::Stats>(ok.result).stats;
  EXPECT_EQ(stats, nlohmann::json::parse(R"({"upload_bps":1200,"peers":-3,"ratio":0.5,"ok":true,"s":"x","n":null,"l":[1]})"));
  EXPECT_TRUE(stats["upload_bps"].is_number_unsigned());
  EXPECT_TRUE(stats["peers"].is_number_integer());

  // The Error compares as a whole struct, with control_version held as the u32 value 2.
  auto err = decode_server_msg(R"({"type":"Error","id":4,"code":"UnknownStream","message":"gone","control_version":2})");
  ASSERT_TRUE(err);
  EXPECT_EQ(std::get<server_msg::Error>(*err),
            (server_msg::Error{4, ErrorCode::UnknownStream, "gone", std::uint32_t{2}}));
}

// name gives the same spellings the decoder accepts and the refusal messages list.
TEST(Names, EnumerationValuesReadAsTheirJsonNames) {
  EXPECT_EQ(name(ErrorCode::BadRequest), "BadRequest");
  EXPECT_EQ(name(ErrorCode::BadTicket), "BadTicket");
  EXPECT_EQ(name(ErrorCode::Engine), "Engine");
  EXPECT_EQ(name(StopReason::User), "User");
  EXPECT_EQ(name(StopReason::UpdateRequired), "UpdateRequired");
  EXPECT_EQ(name(StopReason::Failed), "Failed");
  EXPECT_EQ(name(SourceState::Live), "Live");
  EXPECT_EQ(name(SourceState::Offline), "Offline");
}

// Unit variants print as a bare name, while Hello prints control_version 1 as its encoded line
// does. Strings are quoted with inner quotes escaped, and optional fields print as Some(..) or
// None.
TEST(DebugText, ShowsEveryShape) {
  EXPECT_EQ(debug_text(ClientMsg{client_msg::Hello{}}), "Hello { control_version: 1 }");
  EXPECT_EQ(debug_text(ClientMsg{client_msg::Play{"t\"", 5}}), R"(Play { ticket: "t\"", upload_cap_bps: Some(5) })");
  EXPECT_EQ(debug_text(ClientMsg{client_msg::SetUploadCap{"s", std::nullopt}}),
            R"(SetUploadCap { stream: "s", upload_cap_bps: None })");
  EXPECT_EQ(debug_text(ClientMsg{client_msg::List{}}), "List");
  EXPECT_EQ(debug_text(Reply{reply::Done{}}), "Done");
  EXPECT_EQ(debug_text(StreamEvent{stream_event::Source{SourceState::Reconnecting}}), "Source { state: Reconnecting }");
  EXPECT_EQ(debug_text(StreamInfo{"a", "u", "N"}), R"(StreamInfo { stream: "a", url: "u", name: Some("N") })");
  // texts: the usual escapes, invisible and separator characters as \u{..}
  EXPECT_EQ(debug_text(StreamInfo{std::string("\0\t\r\n\\", 5) + "\x1b\x7f", "\xC2\x85\xE2\x80\xA8\xC2\xA0", "\xC3\xA9\xE2\x82\xAC"}),
            R"(StreamInfo { stream: "\0\t\r\n\\\u{1b}\u{7f}", url: "\u{85}\u{2028}\u{a0}", name: Some("é€") })");
}

}  // namespace
