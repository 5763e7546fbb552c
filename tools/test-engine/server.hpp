#pragma once
// The engine's side of the control pipe: a listener that hands each client
// connection to the caller. Linux: a Unix socket file named like the pipe
// without its "\\.\pipe\" prefix in the user's private runtime folder. Windows: the named pipe,
// with the owner the scenario asks for.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/io_context.hpp>

#include "scenario.hpp"

namespace zarn::test_engine {

class Connection {
 public:
  virtual ~Connection() = default;
  // Bytes read; 0 at the end of the stream or on an error.
  virtual asio::awaitable<std::size_t> read_some(asio::mutable_buffer buffer) = 0;
  // False when the write failed.
  virtual asio::awaitable<bool> write_all(std::string_view bytes) = 0;
  virtual void close() = 0;
};

using ConnectionHandler = std::function<void(std::shared_ptr<Connection>)>;

// Serves `pipe_name` until the io_context stops. Throws std::runtime_error
// when the pipe cannot be served at all.
asio::awaitable<void> serve(asio::io_context& io, std::string pipe_name, const Scenario& scenario,
                            ConnectionHandler on_connection);

}  // namespace zarn::test_engine
