#pragma once
// One open connection to the engine over the control pipe. `connect` opens
// the pipe and completes the Hello handshake within `kHandshakeLimit`; `request` sends one
// request and waits for the answer that carries its id; `next_event` hands out
// the engine's stream events (Viewer, Stopped), those that arrived while a
// request waited first. A Client belongs to one task and runs one operation
// at a time; dropping it closes the pipe.
//
// Waiting on the engine together with other inputs
// -------------------------------------------------
// `next_event` may be abandoned at any point where it waits: a partly
// received line stays in the reader and queued events stay queued. To wait
// on several inputs at once without losing anything, use the pair
// `try_next_event` + `async_wait_input`:
//
//   for (;;) {
//     if (auto event = client.try_next_event()) { handle(*event); continue; }
//     auto [order, input_ec, cmd_ec, cmd, ...] =
//         co_await asio::experimental::make_parallel_group(
//             client.async_wait_input(asio::experimental::deferred),
//             commands.async_receive(asio::experimental::deferred), ...)
//             .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
//     // Whichever inputs completed: handle them. A lost wait_input costs
//     // nothing: the loop's next try_next_event serves what it brought in.
//   }
//
// `try_next_event` is synchronous: it takes a message out of the queue or
// decodes it from a buffered line only when it returns it. `async_wait_input`
// consumes nothing: it reads more bytes into the reader, and keeps them even
// when it is cancelled (they are committed inside the read's own completion).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/compose.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>

#include "zarn/control/protocol.hpp"
#include "zarn/control/transport.hpp"
#include "zarn/error.hpp"

namespace zarn::control {

class Client;

// The pipe does not exist: the engine is not running. Not an error.
struct NotRunning {};

using ConnectOutcome = std::variant<Client, NotRunning>;

// What next_event gives: a Viewer or Stopped message, or nothing at the end of
// the stream (not an error).
using EventOutcome = Result<std::optional<ServerMsg>>;

// The longest line accepted from the engine; a longer one is skipped and
// reported as an error (kind invalid_data) without being held in memory.
inline constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

class Client {
 public:
  static constexpr std::chrono::milliseconds kHandshakeLimit{2000};

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Opens the pipe `name` (from control_pipe_name) and says Hello. NotRunning
  // when the pipe does not exist; errors of opening carry the context
  // "connecting to the daemon"; an Error answer to Hello is the error itself;
  // no answer within the limit is "the daemon did not answer".
  static asio::awaitable<Result<ConnectOutcome>> connect(std::string name);
  // The same with another handshake limit (tests).
  static asio::awaitable<Result<ConnectOutcome>> connect(std::string name, std::chrono::milliseconds handshake_limit);

  // Sends `msg` with the next id and waits for its Ok (any reply kind) or its
  // Error (own id or 0), which fails the request with the text "<message>
  // (<code name>)" and the engine's ErrorCode as the error's code(). Events
  // that arrive meanwhile are queued. Await it to
  // its end: it is not meant to be abandoned. A failed request still uses up
  // its id, and the client stays usable.
  asio::awaitable<Result<Reply>> request(ClientMsg msg);

  // The next stream event; nothing at the end of the stream. May be
  // abandoned (cancelled) at any point where it waits; nothing is lost.
  asio::awaitable<EventOutcome> next_event();

  // What next_event would give without waiting, if it can: a queued event, an
  // event decoded from a whole line already buffered, the end of the stream,
  // or a read error already seen. Nothing when it would have to wait.
  std::optional<EventOutcome> try_next_event();

  // Waits until more input arrived (bytes, the end of the stream or a read
  // failure) and keeps it in the client; completes at once when something
  // unserved is already there. Signature: void(std::error_code), where the
  // code is only ever asio::error::operation_aborted (cancelled; still
  // nothing lost) or success; stream failures are kept for try_next_event.
  // Supports per-operation cancellation (terminal, partial, total).
  template <typename Token>
  auto async_wait_input(Token&& token) {
    return asio::async_compose<Token, void(std::error_code)>(WaitInput{this}, token, pipe());
  }

  // The id the next request will carry.
  std::uint64_t next_id() const;

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);

  transport::Pipe& pipe();
  bool input_ready() const;
  asio::mutable_buffer read_space();
  void commit(const std::error_code& ec, std::size_t bytes);

  struct WaitInput {
    Client* client;
    enum { start, ready, reading } state = start;

    template <typename Self>
    void operator()(Self& self, std::error_code ec = {}, std::size_t bytes = 0) {
      switch (state) {
        case start:
          if (client->input_ready()) {
            state = ready;
            asio::post(client->pipe().get_executor(), std::move(self));
            return;
          }
          state = reading;
          client->pipe().async_read_some(client->read_space(), std::move(self));
          return;
        case ready:
          self.complete(std::error_code{});
          return;
        case reading:
          // Committed here, in the read's completion, so that bytes of a read
          // whose waiter was cancelled at the same moment are kept.
          client->commit(ec, bytes);
          self.complete(ec == asio::error::operation_aborted ? ec : std::error_code{});
          return;
      }
    }
  };

  std::unique_ptr<Impl> impl_;
};

}  // namespace zarn::control
