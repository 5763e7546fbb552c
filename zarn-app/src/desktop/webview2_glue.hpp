#pragma once
// What the WebView2 web view does that needs no WebView2: the app origin's
// paths, the response to one request of it, the page's messages and the
// script that answers them. Kept apart so that it is tested on every
// platform.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/config/assets.hpp"
#include "zarn/error.hpp"

namespace zarn::desktop::webview2 {

// WebView2 serves no scheme of our own without registering one; the page
// lives on a host of the loopback name space instead, over plain HTTP,
// which never reaches the network: every request of it is answered from
// memory.
inline constexpr std::string_view origin = "http://app.localhost";

// Whether `uri` is on the page's own origin (scheme and host compared
// without case, no port, no user part).
bool is_own_origin(std::string_view uri);
// The path of a request on the page's own origin, without query or
// fragment ("/" for none); nothing for any other address.
std::optional<std::string> own_path(std::string_view uri);

// A response as CreateWebResourceResponse takes it.
struct Response {
  int status = 200;
  std::string reason;
  // "Name: value" lines joined by CR LF.
  std::string headers;
  std::string body;
};
Response respond(Result<std::optional<config::Asset>> asset);

// One call of the page: {"doc": name, "id": n, "cmd": ..., "args": ...} as
// chrome.webview.postMessage sent it. The name of the document that sent
// it (each document picks its own) and the call's number in that document
// come back with the answer; the rest is the bridge's message.
struct Call {
  std::string document;
  std::uint64_t id = 0;
  nlohmann::json message;
};
std::optional<Call> decode_call(std::string_view json);

// The script that settles call `id` of `document` in the page; run in
// another document (the page was loaded again since) it settles nothing.
std::string answer_script(std::string_view document, std::uint64_t id, bool ok, const nlohmann::ordered_json& value);

}  // namespace zarn::desktop::webview2
