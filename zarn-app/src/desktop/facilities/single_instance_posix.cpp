/*
 * Decides whether this launch becomes the primary or hands its arguments and working directory to
 * one already running. The primary holds an exclusive flock on "<socket path>.lock" and serves a
 * Unix stream socket from a background thread. A later launch connects, sends one encoded launch
 * message and reads one answer line. The primary checks each peer's uid, decodes the line, passes
 * it to the callback and answers taken or closing. The launch and the serving thread share one
 * Server through shared_ptr; a byte on its stop pipe ends the thread, and dropping the last
 * reference removes the socket file.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include "desktop/facilities/single_instance.hpp"
#include "desktop/facilities/single_instance_impl.hpp"
#include "zarn/control/folders.hpp"
#include "zarn/unique_fd.hpp"

namespace zarn::desktop {

namespace {

using Clock = std::chrono::steady_clock;

// Accepts a peer only when the kernel reports its uid as this process's effective uid or as root
// (0); a failed query counts as a refusal. Both sides use it: the primary on each accepted
// connection, and a later launch on the primary it reached.
bool peer_allowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid() || cred.uid == 0;
}

// Builds a filesystem Unix address. The path and its terminating NUL must fit in sun_path, and an
// empty path is refused. The returned length covers the header, the path and that NUL, so a
// 20-byte path gives offsetof(sun_path) + 21.
Result<std::pair<sockaddr_un, socklen_t>> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() + 1 > sizeof addr.sun_path) return fail("single-instance socket path too long");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return std::pair{addr, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1)};
}

// Waits until `fd` is readable, the deadline passes (false) or `stop_fd`
// becomes readable (false).
bool wait_readable(int fd, Clock::time_point deadline, int stop_fd = -1) {
  // The time left is recomputed on every pass, so a poll interrupted by EINTR retries with the
  // remainder rather than the full wait. Less than a millisecond left truncates to 0 and counts as
  // expired.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int n = ::poll(fds, stop_fd >= 0 ? 2 : 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A stop request wins even when fd is readable as well, so the serving thread drops a
    // half-read connection at shutdown.
    if (stop_fd >= 0 && fds[1].revents != 0) return false;
    return true;
  }
}

// Reads up to and including the first "\n" (or to the end of the stream).
Result<std::string> read_line(int fd, Clock::time_point deadline, int stop_fd = -1) {
  // Collects chunks until a newline appears; bytes received after the first newline are discarded.
  std::string out;
  char buf[4096];
  for (;;) {
    // A timeout and a stop request both come back as timed_out, so callers cannot tell them apart.
    if (!wait_readable(fd, deadline, stop_fd)) return fail("timed out waiting for the other instance", ErrorKind::timed_out);
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(Error::os(errno));
    }
    // The peer closed: what arrived so far is returned, possibly empty or without a newline, and
    // callers check for the trailing newline themselves.
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (auto nl = out.find('\n'); nl != std::string::npos) {
      out.resize(nl + 1);
      return out;
    }
    // The cap is checked only after appending, so the buffer can exceed kMaxMessage by up to one
    // 4096-byte chunk before this fails.
    if (out.size() > detail::kMaxMessage) return fail("launch message too long", ErrorKind::invalid_data);
  }
}

// MSG_NOSIGNAL turns a peer that already closed into an EPIPE error instead of a SIGPIPE that
// would end the process. Partial sends resume from where they stopped.
Result<void> send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::os(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The primary's resources, shared by the stop closure and the serving thread. The destructor body
// runs before the members are destroyed, so the socket file is unlinked while the lock (declared
// first, destroyed last) is still held.
struct Server {
  // Held for as long as this process is the primary: whoever holds it may
  // replace the socket file, so two launches never both bind.
  UniqueFd lock;
  // Set only after bind succeeds, so a start that fails earlier does not unlink a socket file this
  // process never bound.
  std::string path;
  UniqueFd listener;
  // Self-pipe: a byte written to stop_write makes stop_read readable, which wakes the poll in
  // serve and any read_line in progress.
  UniqueFd stop_read, stop_write;
  ~Server() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// Takes the primary's lock; nothing when another process holds it.
Result<std::optional<UniqueFd>> take_lock(const std::string& path) {
  // O_NOFOLLOW refuses a symlink at the lock path, and mode 0600 keeps a newly created lock file
  // private to this user.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return fail(Error::os(errno).context("opening the single-instance lock"));
  // The flock belongs to this open file description and lasts until the descriptor is closed,
  // including when the process dies. That is why a socket file found while holding the lock is
  // stale.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Another process holds the lock; this is reported as an empty optional, not as an error.
    if (errno == EWOULDBLOCK) return std::optional<UniqueFd>{};
    return fail(Error::os(errno).context("taking the single-instance lock"));
  }
  return std::optional<UniqueFd>(std::move(fd));
}

// One connection: check the peer, read its message, hand it on, answer.
void serve_one(int fd, const Server& server, std::chrono::milliseconds timeout, const SingleInstance::Callback& callback) {
  // Other users' connections are closed without an answer, so such a client sees an unexpected
  // end.
  if (!peer_allowed(fd)) return;
  auto line = read_line(fd, Clock::now() + timeout, server.stop_read.get());
  // A line cut short by the peer closing, by the timeout or by a stop request gets neither a
  // callback nor an answer.
  if (!line || line->empty() || line->back() != '\n') return;
  auto message = decode_launch_message(*line);
  if (!message) return;
  // With no callback, every launch counts as taken. Otherwise the callback returning false makes
  // the answer "closing", and the launch then waits to take this primary's place.
  const bool taken = !callback || callback(std::move(message->args), std::move(message->cwd));
  (void)send_all(fd, taken ? detail::kTaken : detail::kClosing);
}

// Handles one connection at a time, so a slow client delays the next one until its read times out;
// the listen backlog queues the rest.
void serve(std::shared_ptr<Server> server, std::chrono::milliseconds timeout, SingleInstance::Callback callback) {
  for (;;) {
    pollfd fds[2] = {{server->listener.get(), POLLIN, 0}, {server->stop_read.get(), POLLIN, 0}};
    // Blocks with no timeout; only the stop pipe, or a poll error other than EINTR, ends the loop.
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    UniqueFd conn(::accept4(server->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // A failed accept, such as one for a client that already left, is skipped rather than ending
    // the service.
    if (conn.get() < 0) continue;
    serve_one(conn.get(), *server, timeout, callback);
  }
}

// Connects to a running primary; nothing when there is none.
Result<std::optional<UniqueFd>> connect_primary(const sockaddr_un& addr, socklen_t len) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(Error::os(errno).context("creating the single-instance socket"));
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    if (errno == EINTR) continue;
    // ENOENT means there is no socket file. ECONNREFUSED means a file exists but nobody listens,
    // as after a primary died or between its bind and listen. Both mean no primary can be reached
    // right now.
    if (errno == ECONNREFUSED || errno == ENOENT) return std::optional<UniqueFd>{};
    return fail(Error::os(errno).context("connecting to the running instance"));
  }
  return std::optional<UniqueFd>(std::move(fd));
}

Result<detail::Answer> hand_over(int fd, const SingleInstance::Options& options) {
  // The listener's uid is checked before anything is sent, so the arguments and directory go only
  // to a socket owned by this user or by root.
  if (!peer_allowed(fd)) {
    return fail("the single-instance socket belongs to another user", ErrorKind::permission_denied);
  }
  if (auto sent = send_all(fd, encode_launch_message({options.args, options.cwd})); !sent) {
    return fail(sent.error().context("handing over to the running instance"));
  }
  auto reply = read_line(fd, Clock::now() + options.timeout);
  if (!reply) return fail(reply.error().context("handing over to the running instance"));
  return detail::read_answer(*reply);
}

}  // namespace

namespace detail {

// Each round either hands over to a reachable primary or tries to become one. Only rounds that
// found no primary count toward the 50, so waiting on an ending primary is bounded by ending_limit
// instead.
Result<std::unique_ptr<SingleInstance::Impl>> acquire(const SingleInstance::Options& options,
                                                      SingleInstance::Callback callback) {
  auto path = control::socket_path(options.name);
  if (!path) return fail(path.error().context("finding the single-instance socket"));
  auto address = socket_address(path->native());
  if (!address) return fail(address.error());
  auto [addr, len] = *address;
  const std::string lock_path = path->native() + ".lock";

  // Two launches may race: whoever takes the lock is the primary, the other
  // connects to it on a later round.
  const auto deadline = Clock::now() + options.ending_limit;
  bool ending = false;  // the primary said it is closing
  for (int round = 0; round < 50;) {
    auto primary = connect_primary(addr, len);
    if (!primary) return fail(primary.error());
    if (*primary) {
      auto answer = hand_over((*primary)->get(), options);
      // A failed hand-over is fatal unless an earlier pass in this call heard "closing" and the
      // failure is not a refusal. For example, the first pass answers closing and sets ending; the
      // second pass times out reading; still_ending(true, timed_out) is true, so the loop keeps
      // waiting.
      if (!answer && !detail::still_ending(ending, answer.error())) return fail(answer.error());
      // An empty Impl tells the caller that the arguments were delivered and this process must not
      // act as primary.
      if (answer && *answer == detail::Answer::taken) return std::unique_ptr<SingleInstance::Impl>();
      ending = true;
      // The primary is ending: take its place once it has gone.
      if (Clock::now() >= deadline) return fail("the running instance is ending but did not end in time", ErrorKind::timed_out);
      std::this_thread::sleep_for(detail::kClosingPause);
      continue;
    }
    ++round;

    // Nobody answered, so race for the lock. Losing it means another launch is becoming the
    // primary, so pause 10 ms and try connecting again.
    auto lock = take_lock(lock_path);
    if (!lock) return fail(lock.error());
    if (!*lock) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    auto server = std::make_shared<Server>();
    server->lock = std::move(**lock);
    // With the lock held, a socket file here was left by a primary that died.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
      return fail(Error::os(errno).context("removing a stale single-instance socket"));
    }
    server->listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (server->listener.get() < 0) return fail(Error::os(errno).context("creating the single-instance socket"));
    if (::bind(server->listener.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
      return fail(Error::os(errno).context("binding the single-instance socket"));
    }
    server->path = path->native();
    // The socket file exists from bind onward, but connects get ECONNREFUSED until listen
    // succeeds. A launch in that gap sees no primary, fails to take the lock and retries.
    if (::listen(server->listener.get(), 16) != 0) return fail(Error::os(errno).context("listening for other launches"));
    int pipe_fds[2];
    // Any return after path was set drops the Server, which removes the socket file and releases
    // the lock again.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(Error::os(errno).context("creating the single-instance stop pipe"));
    server->stop_read = UniqueFd(pipe_fds[0]);
    server->stop_write = UniqueFd(pipe_fds[1]);

    auto impl = std::make_unique<SingleInstance::Impl>();
    // The closure holds its own Server reference, so the pipe stays open for Impl's destructor
    // even after the thread has ended.
    impl->stop = [server] {
      char byte = 1;
      while (::write(server->stop_write.get(), &byte, 1) < 0 && errno == EINTR) {
      }
    };
    // Impl's destructor calls stop before join, and that order is what lets the thread leave its
    // blocking poll so the join can finish.
    impl->thread = std::thread(serve, server, options.timeout, std::move(callback));
    return impl;
  }
  return fail("could neither reach nor become the running instance");
}

}  // namespace detail

// Keyed by effective uid and by a 16-digit hash of data_dir, so different users, or different data
// folders of one user, get separate primaries.
std::string single_instance_name(const std::filesystem::path& data_dir) {
  return "zarn-instance-" + std::to_string(::geteuid()) + "-" + detail::hash_hex(data_dir.string());
}

std::vector<std::string> process_arguments() {
  // /proc/self/cmdline is NUL-separated with a trailing NUL, and the loop splits on each NUL. So
  // "a\0b\0" yields {"a", "b"}, and a file that cannot be read yields an empty list.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return out;
}

std::string current_directory() {
  std::error_code ec;
  // Any error yields an empty string rather than a failure.
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

}  // namespace zarn::desktop
