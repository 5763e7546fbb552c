/*
 * Connects to the control pipe on POSIX, where a Windows-style pipe name maps to a Unix socket
 * file. Only a peer running as this user or as root is accepted. connect_pipe first resolves the
 * socket path through try_socket_path, pausing on a timer while the folder record is locked. It
 * then connects without blocking, checks the peer with check_peer and hands the descriptor to a
 * Pipe. An absent socket, or one nobody listens on, yields an empty optional, meaning no engine is
 * serving.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "zarn/control/folders.hpp"
#include "zarn/control/transport.hpp"

namespace zarn::control::transport {

namespace {
constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";
}

// SO_PEERCRED gives the credentials of the connected peer. uid 0 is accepted alongside this
// process's effective uid.
Result<Owner> check_peer(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return fail(Error::os(errno));
  return cred.uid == ::geteuid() || cred.uid == 0 ? Owner::accepted : Owner::refused;
}

bool is_end_of_stream(const std::error_code& ec) { return ec == asio::error::eof; }

Result<std::string> socket_file(std::string_view pipe_name) {
  // Strips kPipePrefix when present, so a Windows pipe name and a bare name give the same file.
  if (pipe_name.substr(0, kPipePrefix.size()) == kPipePrefix) pipe_name.remove_prefix(kPipePrefix.size());
  auto path = socket_path(pipe_name);
  if (!path) return fail(path.error());
  return path->native();
}

asio::awaitable<Result<std::optional<Pipe>>> connect_pipe(std::string_view name, std::chrono::milliseconds busy_pause) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  if (name.substr(0, kPipePrefix.size()) == kPipePrefix) name.remove_prefix(kPipePrefix.size());
  // The folder's record may be locked by another process of ours: never
  // waited for on this thread, which the rest of the runtime shares.
  std::filesystem::path file;
  // try_socket_path gives an empty value while the record is locked. After kMaxBusyPauses pauses
  // the wait ends with timed_out.
  for (int pauses = 0;; ++pauses) {
    auto found = try_socket_path(name);
    if (!found) co_return fail(found.error());
    if (*found) {
      file = std::move(**found);
      break;
    }
    if (pauses == kMaxBusyPauses)
      co_return fail("the record of the socket folder stays locked by another process", ErrorKind::timed_out);
    timer.expires_after(busy_pause);
    co_await timer.async_wait(asio::use_awaitable);
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating NUL. A longer path fails with ENAMETOOLONG
  // instead of being cut.
  if (file.native().size() + 1 > sizeof addr.sun_path) co_return fail(Error::os(ENAMETOOLONG));
  std::memcpy(addr.sun_path, file.c_str(), file.native().size() + 1);
  // The length covers the family field plus the path and its NUL.
  const auto addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + file.native().size() + 1);

  for (int pauses = 0;;) {
    // Nonblocking, so connect does not stall the shared thread. Each attempt opens its own socket
    // and closes it on failure.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) co_return fail(Error::os(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), addr_len) == 0) {
      auto owner = check_peer(fd);
      if (!owner || *owner == Owner::refused) {
        ::close(fd);
        if (!owner) co_return fail(owner.error());
        co_return fail("the control pipe belongs to another user", ErrorKind::permission_denied);
      }
      Pipe pipe(executor);
      std::error_code ec;
      pipe.assign(asio::local::stream_protocol(), fd, ec);
      if (ec) {
        ::close(fd);
        co_return fail(io_error(ec));
      }
      co_return std::optional<Pipe>(std::move(pipe));
    }
    int err = errno;
    ::close(fd);
    // ECONNREFUSED (a socket file with no listener, as a killed engine leaves) and ENOENT (no
    // file) both mean not running.
    if (err == ECONNREFUSED || err == ENOENT) co_return std::optional<Pipe>();
    // On a Unix socket, EAGAIN means the listener's backlog is full. It is retried after
    // busy_pause, up to kMaxBusyPauses times.
    if (err == EAGAIN && pauses < kMaxBusyPauses) {
      timer.expires_after(busy_pause);
      co_await timer.async_wait(asio::use_awaitable);
      ++pauses;
      continue;
    }
    co_return fail(Error::os(err));
  }
}

}  // namespace zarn::control::transport
