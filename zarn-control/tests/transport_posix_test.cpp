#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "zarn/control/folders.hpp"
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

sockaddr_un file_addr(const std::string& pipe_name, socklen_t& len) {
  const std::string path = zarn::control::transport::socket_file(pipe_name).value();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return addr;
}

// A bound socket file, not yet listening (a stale one once closed).
int bind_to(const std::string& pipe_name) {
  socklen_t len;
  sockaddr_un addr = file_addr(pipe_name, len);
  ::unlink(addr.sun_path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return -1;
  return fd;
}

// A listening socket that never accepts unless told to.
int listen_on(const std::string& pipe_name, int backlog) {
  int fd = bind_to(pipe_name);
  if (fd < 0 || ::listen(fd, backlog) != 0) return -1;
  return fd;
}

// Takes the one slot of a backlog-0 listener.
int fill_backlog(const std::string& pipe_name) {
  socklen_t len;
  sockaddr_un addr = file_addr(pipe_name, len);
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

TEST(Transport, ASocketFileNobodyServesIsAnAbsentPipe) {
  std::string name = unique_name("stale");
  int fd = bind_to(name);
  ASSERT_GE(fd, 0);
  ::close(fd);  // the file stays, as after an engine that was killed
  auto out = run_connect(name, 10s);
  ASSERT_TRUE(out.has_value()) << out.error().full_text();
  EXPECT_FALSE(out->has_value());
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
  // Only we can create a file in our runtime folder; the socket's peer is
  // whoever listens on it, here a process that became another user.
  int bound = bind_to(name);
  ASSERT_GE(bound, 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The server: uid and gid 65534, no supplementary groups.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(1);
    }
    int fd = ::listen(bound, 4) == 0 ? bound : -1;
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
  ::close(bound);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().full_text(), "the control pipe belongs to another user");
  EXPECT_EQ(out.error().kind(), zarn::ErrorKind::permission_denied);
  EXPECT_EQ(out.error().cause(), nullptr);
}

// ---- where the socket files live --------------------------------------------

class RuntimeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
      const char* v = std::getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
    char tmpl[] = "/tmp/zarn-runtime-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::setenv("TMPDIR", root_.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  void TearDown() override {
    for (auto& [n, v] : saved_) v ? (void)::setenv(n.c_str(), v->c_str(), 1) : (void)::unsetenv(n.c_str());
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string folder(const std::string& name, mode_t mode) {
    std::string p = root_ + "/" + name;
    std::filesystem::create_directories(p);
    ::chmod(p.c_str(), mode);
    return p;
  }
  std::string fallback() const { return root_ + "/zarn-" + std::to_string(::geteuid()); }
  std::string root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(RuntimeFolder, TheUsersRuntimeFolderWhenPrivateElseOurOwnInTheTemporaryFolder) {
  const std::string name = "zarn-control-0123456789abcdef0123456789abcdef";
  struct Case {
    const char* what;
    std::optional<std::string> xdg;
    bool in_xdg;
  };
  const std::string long_xdg = folder(std::string(70, 'x'), 0700);
  const Case cases[] = {
      {"private XDG_RUNTIME_DIR", folder("run", 0700), true},
      {"XDG_RUNTIME_DIR others may enter", folder("open", 0755), false},
      {"no XDG_RUNTIME_DIR", std::nullopt, false},
      {"XDG_RUNTIME_DIR too long for a socket address", long_xdg, false},
      {"relative XDG_RUNTIME_DIR", std::string("run"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(fallback());
    c.xdg ? (void)::setenv("XDG_RUNTIME_DIR", c.xdg->c_str(), 1) : (void)::unsetenv("XDG_RUNTIME_DIR");
    auto path = zarn::control::socket_path(name);
    ASSERT_TRUE(path) << path.error().full_text();
    EXPECT_LE(path->native().size(), 107u);
    if (c.in_xdg) {
      EXPECT_EQ(path->native(), *c.xdg + "/" + name);
      EXPECT_FALSE(std::filesystem::exists(fallback()));
    } else {
      EXPECT_EQ(path->native(), fallback() + "/" + name);
      struct stat st {};
      ASSERT_EQ(::lstat(fallback().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
  }
}

TEST_F(RuntimeFolder, AFallbackFolderThatIsNotPrivatelyOursIsRefused) {
  struct Case {
    const char* what;
    std::function<bool()> make;  // false: cannot be set up here
  };
  const Case cases[] = {
      {"open to others", [&] { return ::mkdir(fallback().c_str(), 0755) == 0 && ::chmod(fallback().c_str(), 0755) == 0; }},
      {"another user's",
       [&] {
         return ::geteuid() == 0 && ::mkdir(fallback().c_str(), 0700) == 0 && ::chown(fallback().c_str(), 65534, 65534) == 0;
       }},
      {"a link to a private folder", [&] { return ::symlink(folder("target", 0700).c_str(), fallback().c_str()) == 0; }},
      {"a file", [&] { return ::close(::open(fallback().c_str(), O_CREAT | O_WRONLY, 0700)) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(fallback());
    if (!c.make()) {
      std::printf("skipped: %s\n", c.what);
      continue;
    }
    auto path = zarn::control::socket_path("zarn-control-x");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().kind(), zarn::ErrorKind::permission_denied);
    EXPECT_NE(path.error().message().find(fallback()), std::string::npos) << path.error().message();
  }
}

}  // namespace
