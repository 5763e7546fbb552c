#pragma once
// HTTPS GET: libcurl on Linux, WinHTTP on Windows, with the same limits and
// error texts. Each transfer runs on a thread of its own and completes back
// on the awaiting coroutine's executor, so no runtime worker waits on the
// network. The transfer threads belong to the runtime's execution context:
// when it shuts down they are cancelled and joined, so none outlives it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "zarn/error.hpp"

namespace zarn::desktop::updater {

struct HttpRequest {
  std::string url;       // https only; redirects (at most 5) must stay https
  std::string accept;    // the Accept header; empty: none
  std::string ca_file;   // empty: the system's trust store (Linux only; Windows always uses the system's)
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

// Asks a running transfer to give up. `on_cancel` actions run once, on the
// cancelling thread (at once when already cancelled), until `forget` drops
// them; `forget` waits for an action that is running.
class Cancellation {
 public:
  bool cancelled() const { return cancelled_.load(); }
  void cancel();
  void on_cancel(std::function<void()> action);
  void forget();

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::vector<std::function<void()>> actions_;
};

// A failed transfer (no connection, TLS failure, time limit, a body over
// `max_bytes`) is an error; any status is a response.
asio::awaitable<Result<HttpResponse>> http_get(HttpRequest request);

// One transfer on the calling thread, given up soon after `cancel` fires.
// The platform's implementation; http_get runs it.
Result<HttpResponse> fetch(const HttpRequest& request, Cancellation& cancel);

// Where `fetch` runs each transfer in a child process (Linux), the child is
// the program itself: main hands its arguments here first and, when they
// ask for a transfer, ends with the code this returns. Empty otherwise, and
// always on Windows.
std::optional<int> serve_transfer_if_asked(int argc, char** argv);

}  // namespace zarn::desktop::updater
