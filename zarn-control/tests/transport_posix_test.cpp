#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "zarn/control/transport.hpp"

namespace {

using namespace std::chrono_literals;
using zarn::control::transport::connect_pipe;
using Clock = std::chrono::steady_clock;
using Outcome = zarn::Result<std::optional<zarn::control::transport::Pipe>>;

std::string unique_name(const char* what) {
  static std::atomic<int> n{0};
  return "\\\\.\\pipe\\zarn-transport-test-" + std::to_string(::getpid()) + "-" + what + "-" + std::to_string(n++);
}

sockaddr_un abstract_addr(const std::string& pipe_name, socklen_t& len) {
  std::string name = pipe_name.substr(9);  // without "\\.\pipe\"
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return addr;
}

// A listening socket that never accepts unless told to.
int listen_on(const std::string& pipe_name, int backlog) {
  socklen_t len;
  sockaddr_un addr = abstract_addr(pipe_name, len);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, backlog) != 0) return -1;
  return fd;
}

// Takes the one slot of a backlog-0 listener.
int fill_backlog(const std::string& pipe_name) {
  socklen_t len;
  sockaddr_un addr = abstract_addr(pipe_name, len);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
  return fd;
}

Outcome run_connect(const std::string& name, std::chrono::milliseconds pause, Clock::duration* took = nullptr) {
  // Outlives the sockets the tests keep.
  static asio::io_context io;
  io.restart();
  Outcome out = zarn::fail("not run");
  auto start = Clock::now();
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { out = co_await connect_pipe(name, pause); }, asio::detached);
  io.run();
  if (took) *took = Clock::now() - start;
  return out;
}

TEST(Transport, AbsentPipeIsReportedAtOnceWithoutPause) {
  Clock::duration took;
  // A pause would take 10 s: the bound shows there was none.
  auto out = run_connect(unique_name("absent"), 10s, &took);
  ASSERT_TRUE(out.has_value()) << out.error().full_text();
  EXPECT_FALSE(out->has_value());
  EXPECT_LT(took, 5s);
}

TEST(Transport, OwnPipeOpensAndCarriesBytes) {
  std::string name = unique_name("own");
  int server = listen_on(name, 4);
  ASSERT_GE(server, 0);
  auto out = run_connect(name, 20ms);
  ASSERT_TRUE(out.has_value()) << out.error().full_text();
  ASSERT_TRUE(out->has_value());
  int peer = ::accept(server, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  asio::write(**out, asio::buffer("ping\n", 5));
  char buf[8] = {};
  ASSERT_EQ(::read(peer, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "ping\n");
  ::close(peer);
  ::close(server);
}

TEST(Transport, BusyPipeIsTriedAgainUntilFree) {
  std::string name = unique_name("busy");
  int server = listen_on(name, 0);
  ASSERT_GE(server, 0);
  int filler = fill_backlog(name);
  // Free the backlog after about three pauses.
  std::thread freer([&] {
    std::this_thread::sleep_for(50ms);
    ::close(::accept(server, nullptr, nullptr));
  });
  Clock::duration took;
  auto out = run_connect(name, 20ms, &took);
  freer.join();
  ASSERT_TRUE(out.has_value()) << out.error().full_text();
  EXPECT_TRUE(out->has_value());
  EXPECT_GE(took, 40ms);
  ::close(filler);
  ::close(server);
}

TEST(Transport, AlwaysBusyPipeFailsAfterOneHundredPauses) {
  std::string name = unique_name("always-busy");
  int server = listen_on(name, 0);
  ASSERT_GE(server, 0);
  int filler = fill_backlog(name);
  Clock::duration took;
  auto out = run_connect(name, 2ms, &took);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().os_code(), EAGAIN);
  EXPECT_EQ(out.error().message(), zarn::os_message(EAGAIN) + " (os error " + std::to_string(EAGAIN) + ")");
  EXPECT_GE(took, 200ms);  // 100 pauses of 2 ms, however fast the timer is
  ::close(filler);
  ::close(server);
}

TEST(Transport, PipeServedByAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve as another uid";
  std::string name = unique_name("foreign");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The server: uid and gid 65534, no supplementary groups.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(1);
    }
    int fd = listen_on(name, 4);
    char ok = fd >= 0 ? 1 : 0;
    (void)::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  auto out = run_connect(name, 20ms);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().full_text(), "the control pipe belongs to another user");
  EXPECT_EQ(out.error().kind(), zarn::ErrorKind::permission_denied);
  EXPECT_EQ(out.error().cause(), nullptr);
}

}  // namespace
