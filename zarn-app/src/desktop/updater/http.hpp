#pragma once
// HTTPS GET through libcurl. Each transfer runs on a thread of its own and
// completes back on the awaiting coroutine's executor, so no runtime worker
// waits on the network.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "zarn/error.hpp"

namespace zarn::desktop::updater {

struct HttpRequest {
  std::string url;
  std::string accept;   // the Accept header; empty: none
  std::string ca_file;  // empty: the system's trust store
  std::chrono::seconds connect_timeout{15};
  std::chrono::seconds total_timeout{60};
  long low_speed_bytes = 0;  // 0: no stall limit
  std::chrono::seconds low_speed_time{0};
  std::size_t max_bytes = 1 << 20;
  // What the error texts call the other side ("the update server").
  std::string peer = "the server";
};

struct HttpResponse {
  long status = 0;
  std::vector<std::uint8_t> body;
};

// A failed transfer (no connection, TLS failure, time limit, a body over
// `max_bytes`) is an error; any status is a response.
asio::awaitable<Result<HttpResponse>> http_get(HttpRequest request);

}  // namespace zarn::desktop::updater
