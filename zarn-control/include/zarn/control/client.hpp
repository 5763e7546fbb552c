#pragma once
// One open connection to the engine over the control pipe. `connect` opens
// the pipe and completes the Hello handshake within 2 s; `request` sends one
// request and waits for the answer that carries its id; `next_event` hands out
// the engine's stream events (Viewer, Stopped), those that arrived while a
// request waited first. A Client belongs to one task and runs one operation
// at a time.
//
// `next_event` may be abandoned at any point where it waits: a partly
// received line stays in the reader and queued events stay queued. For
// waiting on several inputs at once, `try_next_event` and `async_wait_input`
// split it in two: the first serves what is already buffered, the second
// waits for more bytes and keeps whatever arrives even when the wait is
// cancelled.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/any_io_executor.hpp>

#include "zarn/control/protocol.hpp"
#include "zarn/error.hpp"

namespace zarn::control {

class Client;

// The pipe does not exist: the engine is not running. Not an error.
struct NotRunning {};

using ConnectOutcome = std::variant<Client, NotRunning>;

// What next_event gives: a Viewer or Stopped message, or nothing at the end of
// the stream (not an error).
using EventOutcome = Result<std::optional<ServerMsg>>;

class Client {
 public:
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Opens the pipe `name` (from control_pipe_name) and says Hello.
  static asio::awaitable<Result<ConnectOutcome>> connect(std::string name);
  // The same with another handshake limit (tests).
  static asio::awaitable<Result<ConnectOutcome>> connect(std::string name, std::chrono::milliseconds handshake_limit);

  // Sends `msg` with the next id and waits for its Ok (any reply kind) or its
  // Error (own id or 0). Events that arrive meanwhile are queued.
  asio::awaitable<Result<Reply>> request(ClientMsg msg);

  // The next stream event; cancel-safe.
  asio::awaitable<EventOutcome> next_event();

  // What next_event would give without waiting, if it can: a queued event, an
  // event decoded from a whole line already buffered, the end of the stream
  // or a read error already seen. Nothing when it would have to wait.
  std::optional<EventOutcome> try_next_event();

  // Waits until more input arrived (bytes, end of stream or a read error) and
  // keeps it in the client. Cancel-safe: cancellation loses no bytes.
  // Completion signature: void(std::error_code) — the code only says whether
  // the wait was cancelled; stream failures are kept for try_next_event.
  asio::awaitable<void> wait_input();

  std::uint64_t next_id() const;

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarn::control
