/*
 * Recognises addresses on the app origin and extracts their paths, and turns an asset lookup into
 * an HTTP-style response. It also parses the page's posted call messages and builds the script
 * that answers one. is_own_origin and own_path both go through rest_of, so they accept exactly the
 * same addresses.
 */
#include "desktop/webview2_glue.hpp"

#include <algorithm>
#include <cctype>

namespace zarn::desktop::webview2 {

namespace {

// Byte-wise comparison ignoring case; the unsigned char cast keeps tolower defined for bytes above
// 127.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The part after the origin: "" or something beginning with "/", "?" or
// "#"; nothing when `uri` is on another origin.
std::optional<std::string_view> rest_of(std::string_view uri) {
  if (uri.size() < origin.size() || !same_text(uri.substr(0, origin.size()), origin)) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  return rest;
}

}  // namespace

bool is_own_origin(std::string_view uri) { return rest_of(uri).has_value(); }

std::optional<std::string> own_path(std::string_view uri) {
  auto rest = rest_of(uri);
  if (!rest) return std::nullopt;
  std::string_view path = rest->substr(0, rest->find_first_of("?#"));
  if (path.empty()) return "/";
  return std::string(path);
}

Response respond(Result<std::optional<config::Asset>> asset) {
  if (!asset) return {500, "Internal Server Error", "Content-Type: text/plain", asset.error().message()};
  if (!*asset) return {404, "Not Found", "Content-Type: text/plain", ""};
  config::Asset& found = **asset;
  Response r{200, "OK", "Content-Type: " + found.content_type, std::move(found.bytes)};
  if (found.csp) r.headers += "\r\nContent-Security-Policy: " + *found.csp;
  return r;
}

std::optional<Call> decode_call(std::string_view json) {
  nlohmann::json message = nlohmann::json::parse(json, nullptr, false);
  // With exceptions off, bad JSON comes back as a discarded value instead of throwing.
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  auto document = message.find("doc");
  auto id = message.find("id");
  // A negative or fractional id fails is_number_unsigned, which drops the message.
  if (document == message.end() || !document->is_string() || id == message.end() || !id->is_number_unsigned())
    return std::nullopt;
  Call call{document->get<std::string>(), id->get<std::uint64_t>(), {}};
  // With doc and id removed, the bridge's message keeps only the remaining keys, such as cmd and
  // args.
  message.erase("doc");
  message.erase("id");
  call.message = std::move(message);
  return call;
}

std::string answer_script(std::string_view document, std::uint64_t id, bool ok, const nlohmann::ordered_json& value) {
  // replace substitutes invalid UTF-8 inside strings instead of letting dump throw.
  constexpr auto replace = nlohmann::ordered_json::error_handler_t::replace;
  nlohmann::ordered_json envelope = ok ? nlohmann::ordered_json{{"ok", true}, {"value", value}}
                                       : nlohmann::ordered_json{{"ok", false}, {"error", value}};
  // The document name is JSON-encoded, so it lands as a quoted script literal. For document "a",
  // id 7, ok and value 1, the result is window.__zarnAnswer &&
  // window.__zarnAnswer("a",7,{"ok":true,"value":1}); and ordered_json keeps "ok" first.
  return "window.__zarnAnswer && window.__zarnAnswer(" +
         nlohmann::ordered_json(std::string(document)).dump(-1, ' ', false, replace) + "," + std::to_string(id) +
         "," + envelope.dump(-1, ' ', false, replace) + ");";
}

}  // namespace zarn::desktop::webview2
