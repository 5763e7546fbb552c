/*
 * Serves the control pipe on Linux as a Unix stream socket, at the file path that socket_file maps
 * the pipe name to. serve binds the file, replacing one left behind by a dead engine, and records
 * its inode so the cleanup at the end removes only that file. If busy_ms is set, it keeps the
 * listen queue full for that long. Then it accepts forever and hands each socket, wrapped as a
 * SocketConnection, to the handler.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <asio/experimental/as_tuple.hpp>

#include "server.hpp"
#include "zarn/control/transport.hpp"

namespace zarn::test_engine {

namespace {

using asio::local::stream_protocol;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

class SocketConnection : public Connection {
 public:
  explicit SocketConnection(stream_protocol::socket socket) : socket_(std::move(socket)) {}
  asio::awaitable<std::size_t> read_some(asio::mutable_buffer buffer) override {
    auto [ec, n] = co_await socket_.async_read_some(buffer, use_tuple);
    // An error yields 0, the same as end of stream, so callers see the two alike.
    co_return ec ? 0 : n;
  }
  asio::awaitable<bool> write_all(std::string_view bytes) override {
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), use_tuple);
    co_return !ec;
  }
  void close() override {
    std::error_code ignored;
    // Shutdown ends both directions before the close, and errors from either are dropped so close
    // never throws.
    socket_.shutdown(stream_protocol::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  stream_protocol::socket socket_;
};

// The socket file: ours to create. One that nobody serves is left from an
// engine that died and is replaced; one that is served means another engine
// runs already.
void bind_socket_file(stream_protocol::acceptor& acceptor, const std::string& path) {
  stream_protocol::endpoint endpoint(path);
  std::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  // Only address_in_use gets a second try. A refused probe shows no one listens on the file, so
  // the stale file is unlinked and bind is repeated. If the probe connects, ec stays set and the
  // throw below reports the path as served.
  if (ec == asio::error::address_in_use) {
    stream_protocol::socket probe(acceptor.get_executor());
    std::error_code probe_ec;
    probe.connect(endpoint, probe_ec);
    if (probe_ec == asio::error::connection_refused) {
      ::unlink(path.c_str());
      ec.clear();
      acceptor.bind(endpoint, ec);
    }
  }
  if (ec) throw std::runtime_error("serving the control pipe at " + path + ": " + ec.message());
}

// Removes the socket file when the engine ends, unless another engine has
// put its own there meanwhile.
struct SocketFileCleanup {
  std::string path;
  ino_t inode = 0;
  ~SocketFileCleanup() {
    struct stat st {};
    // The inode recorded after bind tells this engine's file from one that another engine bound at
    // the same path later.
    if (!path.empty() && ::lstat(path.c_str(), &st) == 0 && st.st_ino == inode) ::unlink(path.c_str());
  }
};

// Fills the listen backlog with connections of our own so that clients see
// EAGAIN, the Linux form of "every pipe instance is busy".
std::vector<int> fill_backlog(const std::string& path) {
  std::vector<int> fds;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // The length is the sun_path offset plus the path and its terminating null; for example, a
  // 20-character path gives the offset plus 21.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  // At most 64 fillers are made; the loop stops at the first socket or connect that fails, such as
  // EAGAIN on these nonblocking sockets once the queue is full.
  for (int i = 0; i < 64; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
      ::close(fd);
      break;
    }
    fds.push_back(fd);
  }
  return fds;
}

}  // namespace

asio::awaitable<void> serve(asio::io_context& io, std::string pipe_name, const Scenario& scenario,
                            ConnectionHandler on_connection) {
  auto file = control::transport::socket_file(pipe_name);
  if (!file) throw std::runtime_error("serving the control pipe: " + file.error().full_text());
  const std::string& name = *file;
  stream_protocol::acceptor acceptor(io);
  bind_socket_file(acceptor, name);
  // The cleanup is made only after a successful bind, since bind_socket_file throws, so a failed
  // serve never unlinks a file it did not bind.
  SocketFileCleanup cleanup{name};
  if (struct stat st {}; ::lstat(name.c_str(), &st) == 0) cleanup.inode = st.st_ino;
  std::error_code ec;
  // A backlog of 0 during the busy phase lets a few filler connections fill the queue; it is
  // raised back to SOMAXCONN after the wait.
  acceptor.listen(scenario.busy_ms > 0 ? 0 : SOMAXCONN, ec);
  if (ec) throw std::runtime_error("serving the control pipe: " + ec.message());

  if (scenario.busy_ms > 0) {
    std::vector<int> fillers = fill_backlog(name);
    asio::steady_timer timer(io, std::chrono::milliseconds(scenario.busy_ms));
    co_await timer.async_wait(use_tuple);
    for (int fd : fillers) ::close(fd);
    acceptor.listen(SOMAXCONN, ec);
  }

  for (;;) {
    auto [aec, socket] = co_await acceptor.async_accept(use_tuple);
    if (aec) {
      // operation_aborted ends serving; any other accept error is skipped and accepting goes on.
      if (aec == asio::error::operation_aborted) co_return;
      continue;
    }
    on_connection(std::make_shared<SocketConnection>(std::move(socket)));
  }
}

}  // namespace zarn::test_engine
