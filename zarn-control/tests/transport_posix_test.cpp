/*
 * Tests connecting to the control pipe over Unix sockets, where socket_file maps a pipe name to a
 * socket file and connect_pipe tries it, pausing between tries while the listener is busy.
 * run_connect drives one try to its end, giving an error, an empty answer for a pipe nobody
 * serves, or a connected Pipe. The RuntimeFolder fixture points TMPDIR, LOCALAPPDATA and
 * XDG_RUNTIME_DIR at a fresh temporary root. It checks how socket_path chooses a folder:
 * XDG_RUNTIME_DIR when private, else the data folder, else a private TMPDIR folder named in a
 * record file guarded by a lock.
 */
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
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
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <vector>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "zarn/control/folders.hpp"
#include "zarn/control/transport.hpp"
#include "zarn/log.hpp"

namespace {

using namespace std::chrono_literals;
using zarn::control::transport::connect_pipe;
using Clock = std::chrono::steady_clock;
using Outcome = zarn::Result<std::optional<zarn::control::transport::Pipe>>;

// The process id and a static counter keep names apart across tests and across concurrent runs.
// The name carries the 9-character prefix that connect_pipe takes in full.
std::string unique_name(const char* what) {
  static std::atomic<int> n{0};
  return "\\\\.\\pipe\\zarn-transport-test-" + std::to_string(::getpid()) + "-" + what + "-" + std::to_string(n++);
}

// Addresses the socket file that socket_file gives for the name; the length counts the sun_path
// offset, the path and its terminating NUL.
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
  // Any file already at the path is removed first, since bind refuses a path that exists.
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
  // Non-blocking, so this connect never waits for room in the listener's queue.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
  return fd;
}

// Runs one connect_pipe to its end on the calling thread. out starts as a "not run" failure, so a
// try that never assigns it shows as an error. took, when given, receives the time of the whole
// run.
Outcome run_connect(const std::string& name, std::chrono::milliseconds pause, Clock::duration* took = nullptr) {
  // Outlives the sockets the tests keep.
  static asio::io_context io;
  // The previous run left the context stopped; without restart this run would return at once.
  io.restart();
  Outcome out = zarn::fail("not run");
  auto start = Clock::now();
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { out = co_await connect_pipe(name, pause); }, asio::detached);
  io.run();
  if (took) *took = Clock::now() - start;
  return out;
}

// The outcome holds a value with no pipe in it: an absent pipe is an answer, not an error.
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
  // A file with no listener is refused at connect time and answered just like no file at all.
  auto out = run_connect(name, 10s);
  ASSERT_TRUE(out.has_value()) << out.error().full_text();
  EXPECT_FALSE(out->has_value());
}

TEST(Transport, OwnPipeOpensAndCarriesBytes) {
  std::string name = unique_name("own");
  int server = listen_on(name, 4);
  ASSERT_GE(server, 0);
  // Backlog 4 lets the connection complete before anyone accepts, so the try returns first and the
  // peer is taken afterwards.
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
  // Backlog 0 plus this pending connection leaves the queue full, so each try meets a busy pipe
  // until the freer accepts it.
  int filler = fill_backlog(name);
  // Free the backlog after about three pauses.
  std::atomic<Clock::rep> freed_at{0};
  std::thread freer([&] {
    std::this_thread::sleep_for(50ms);
    // Stored before the accept that frees the slot, so any connection made through that slot comes
    // at or after it.
    freed_at = Clock::now().time_since_epoch().count();
    ::close(::accept(server, nullptr, nullptr));
  });
  auto out = run_connect(name, 20ms);
  const auto connected_at = Clock::now().time_since_epoch().count();
  freer.join();
  ASSERT_TRUE(out.has_value()) << out.error().full_text();
  EXPECT_TRUE(out->has_value());
  // Tried until the backlog had room, however late the freer ran.
  EXPECT_NE(freed_at.load(), 0);
  EXPECT_GE(connected_at, freed_at.load());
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
  // The try fails with EAGAIN as its OS code, and its message is the OS text followed by " (os
  // error N)".
  EXPECT_EQ(out.error().os_code(), EAGAIN);
  EXPECT_EQ(out.error().message(), zarn::os_message(EAGAIN) + " (os error " + std::to_string(EAGAIN) + ")");
  EXPECT_GE(took, 200ms);  // 100 pauses of 2 ms, however fast the timer is
  ::close(filler);
  ::close(server);
}

TEST(Transport, PipeServedByAnotherUserIsRefused) {
  // Serving as another uid needs root, so without it the test is skipped.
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
  // In the child, groups and gid are dropped before the uid, since once the uid is 65534 the
  // process may no longer change them. It listens on the socket bound before the fork, so the file
  // is ours but the peer is the other user.
  if (child == 0) {
    // The server: uid and gid 65534, no supplementary groups.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(1);
    }
    int fd = ::listen(bound, 4) == 0 ? bound : -1;
    // One byte tells the parent whether listen worked; pause then keeps the server alive until the
    // parent kills it.
    char ok = fd >= 0 ? 1 : 0;
    (void)::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  // Waiting for that byte makes the connect start only once the child listens.
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  auto out = run_connect(name, 20ms);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(bound);
  // A foreign peer is refused outright, with kind permission_denied, the exact text below and no
  // cause.
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().full_text(), "the control pipe belongs to another user");
  EXPECT_EQ(out.error().kind(), zarn::ErrorKind::permission_denied);
  EXPECT_EQ(out.error().cause(), nullptr);
}

// ---- where the socket files live --------------------------------------------

class RuntimeFolder : public ::testing::Test {
 protected:
  // Saves the three variables it changes so TearDown can restore or unset each. It then points
  // TMPDIR at a sticky world-writable folder under a fresh root and LOCALAPPDATA at another folder
  // there, with XDG_RUNTIME_DIR unset.
  void SetUp() override {
    for (const char* n : {"XDG_RUNTIME_DIR", "TMPDIR", "LOCALAPPDATA"}) {
      const char* v = std::getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
    char tmpl[] = "/tmp/zarn-rt-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::setenv("TMPDIR", folder("tmp", 01777).c_str(), 1);
    ::setenv("LOCALAPPDATA", (root_ + "/local").c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    // What another local user could leave where the sockets once went.
    const std::string trap = root_ + "/tmp/zarn-" + std::to_string(::geteuid());
    ::mkdir(trap.c_str(), 0777);
    ::chmod(trap.c_str(), 0777);
    // As root the trap is handed to uid 65534. made_folders matches only names with a dash after
    // the uid, so the trap is never counted as a made folder.
    if (::geteuid() == 0) (void)::chown(trap.c_str(), 65534, 65534);
    // Only warnings are kept, by message text, so tests can count them.
    zarn::log::set_sink([this](const zarn::log::Record& r) {
      if (r.level == zarn::log::Level::warn) warnings_.emplace_back(r.message);
    });
  }
  void TearDown() override {
    zarn::log::set_sink(nullptr);
    for (auto& [n, v] : saved_) v ? (void)::setenv(n.c_str(), v->c_str(), 1) : (void)::unsetenv(n.c_str());
    for (const auto& made : made_folders()) std::filesystem::remove_all(made);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Creates the folder and its parents, then sets the mode with chmod, since the umask may strip
  // bits such as the sticky one at creation.
  std::string folder(const std::string& name, mode_t mode) {
    std::string p = root_ + "/" + name;
    std::filesystem::create_directories(p);
    ::chmod(p.c_str(), mode);
    return p;
  }
  // Read from LOCALAPPDATA at call time, so cases that move it are followed; record names the file
  // inside that holds the chosen TMPDIR folder.
  std::string data() const { return std::string(std::getenv("LOCALAPPDATA")) + "/com.vantolquesmire.zarn"; }
  std::string record() const { return data() + "/socket-folder"; }
  // The private folders made in TMPDIR.
  std::vector<std::string> made_folders() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root_ + "/tmp", ec))
      if (e.path().filename().string().rfind("zarn-" + std::to_string(::geteuid()) + "-", 0) == 0)
        out.push_back(e.path().string());
    return out;
  }
  // lstat reports a link's own mode rather than its target's; a missing path gives 0.
  static mode_t mode_of(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::string root_;
  std::vector<std::string> warnings_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// 45 characters long; the path lengths worked out below depend on it.
const std::string kName = "zarn-control-0123456789abcdef0123456789abcdef";

TEST_F(RuntimeFolder, ThePrivateRuntimeFolderElseTheDataFolderWithOneWarningForAnUnusableOne) {
  enum Where { xdg, data_folder, recorded };
  struct Case {
    const char* what;
    std::function<std::optional<std::string>()> xdg;  // the value, made; false-y: unset
    Where where;
    std::string warning;  // the reason given, empty: no warning
    std::string local = {};  // LOCALAPPDATA below the root, when not the default
    bool needs_root = false;
  };
  // Worked sizes, with a 19-character root: the folder of 70 x's gives 19 + 1 + 70 + 1 + 45 = 136,
  // over 107. The default data folder, root/local plus its 24-character subfolder, gives 95 and
  // fits. Fifty d's push it to 140, so the recorded folder is used.
  const Case cases[] = {
      {"private XDG_RUNTIME_DIR", [&] { return folder("run", 0700); }, xdg, ""},
      {"no XDG_RUNTIME_DIR", [] { return std::nullopt; }, data_folder, ""},
      {"empty XDG_RUNTIME_DIR", [] { return std::string(); }, data_folder, ""},
      {"XDG_RUNTIME_DIR others may enter", [&] { return folder("open", 0755); }, data_folder,
       "its mode is 0755, not 0700"},
      {"another user's XDG_RUNTIME_DIR",
       [&] {
         auto p = folder("theirs", 0700);
         (void)::chown(p.c_str(), 65534, 65534);
         return p;
       },
       data_folder, "it belongs to another user (uid 65534)", {}, true},
      {"XDG_RUNTIME_DIR too long for a socket address", [&] { return folder(std::string(70, 'x'), 0700); },
       data_folder, "it is too long for a socket address"},
      {"relative XDG_RUNTIME_DIR", [] { return std::string("run"); }, data_folder, "it is not an absolute path"},
      {"missing XDG_RUNTIME_DIR", [&] { return root_ + "/gone"; }, data_folder, "(os error 2)"},
      {"XDG_RUNTIME_DIR a link to a private folder",
       [&] {
         const auto link = root_ + "/link";
         (void)::symlink(folder("target", 0700).c_str(), link.c_str());
         return link;
       },
       data_folder, "it is not a folder"},
      {"data folder too long", [] { return std::nullopt; }, recorded, "", std::string(50, 'd')},
      {"data folder others may write to",
       [&] {
         folder("shared/com.vantolquesmire.zarn", 0777);
         return std::nullopt;
       },
       recorded, "", "shared"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) {
      std::printf("skipped (needs root): %s\n", c.what);
      continue;
    }
    ::setenv("LOCALAPPDATA", (root_ + "/" + (c.local.empty() ? "local" : c.local)).c_str(), 1);
    // Each case sets both variables afresh and clears the warnings, so nothing carries over from
    // the case before.
    const auto value = c.xdg();
    value ? (void)::setenv("XDG_RUNTIME_DIR", value->c_str(), 1) : (void)::unsetenv("XDG_RUNTIME_DIR");
    warnings_.clear();
    auto path = zarn::control::socket_path(kName);
    ASSERT_TRUE(path) << path.error().full_text();
    // Asked again, as every connection try does: the same place, no new warning.
    EXPECT_EQ(zarn::control::socket_path(kName).value(), *path);
    // At most 107 bytes, so the path and its NUL fit the socket address.
    EXPECT_LE(path->native().size(), 107u);
    EXPECT_EQ(path->filename(), kName);
    const std::string where = path->parent_path().native();
    switch (c.where) {
      case xdg:
        EXPECT_EQ(where, *value);
        break;
      case data_folder:
        EXPECT_EQ(where, data());
        break;
      case recorded:
        EXPECT_EQ(read(record()), where);
        // A recorded folder is a private 0700 folder in TMPDIR whose name starts with the prefix
        // and the uid followed by a dash, which the trap's name lacks.
        EXPECT_EQ(where.rfind(root_ + "/tmp/zarn-" + std::to_string(::geteuid()) + "-", 0), 0u) << where;
        EXPECT_EQ(mode_of(where), 0700u);
        break;
    }
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings_.empty()) << warnings_.front();
    } else {
      ASSERT_EQ(warnings_.size(), 1u);
      // Exactly one warning, beginning with a fixed prefix that quotes the passed-over value; the
      // case's reason need only appear somewhere in it.
      EXPECT_EQ(warnings_[0].rfind("zarn: warning: XDG_RUNTIME_DIR \"" + *value + "\" is passed over: ", 0), 0u)
          << warnings_[0];
      EXPECT_NE(warnings_[0].find(c.warning), std::string::npos) << warnings_[0];
    }
  }
}

// Eight threads ask at once and must get one folder, with a single folder made and the record at
// 0600. Each spoiled folder then leads to a new 0700 folder that the record names, all without
// warnings.
TEST_F(RuntimeFolder, TheRecordedFolderIsSharedAndMadeAnewWhenItCannotServe) {
  ::setenv("LOCALAPPDATA", (root_ + "/" + std::string(50, 'd')).c_str(), 1);
  // Processes that look at once agree on one folder.
  std::vector<std::string> seen(8);
  {
    std::vector<std::thread> threads;
    for (auto& s : seen)
      threads.emplace_back([&s] { s = zarn::control::socket_path(kName).value().parent_path().native(); });
    for (auto& t : threads) t.join();
  }
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(made_folders().size(), 1u);
  EXPECT_EQ(mode_of(record()), 0600u);
  std::string current = seen[0];

  struct Case {
    const char* what;
    std::function<void(const std::string&)> spoil;
  } cases[] = {
      {"gone", [](const std::string& f) { std::filesystem::remove_all(f); }},
      {"open to others", [](const std::string& f) { ::chmod(f.c_str(), 0777); }},
      {"another user's",
       [](const std::string& f) {
         // Without root the owner cannot change, so the folder is opened to others instead.
         if (::geteuid() == 0) (void)::chown(f.c_str(), 65534, 65534);
         else ::chmod(f.c_str(), 0755);
       }},
      {"replaced by a link", [&](const std::string& f) {
         std::filesystem::remove_all(f);
         (void)::symlink(folder("elsewhere", 0700).c_str(), f.c_str());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil(current);
    const std::string next = zarn::control::socket_path(kName).value().parent_path().native();
    EXPECT_NE(next, current);
    EXPECT_EQ(mode_of(next), 0700u);
    EXPECT_EQ(read(record()), next);
    current = next;
  }
  EXPECT_TRUE(warnings_.empty());
}

// Another process of ours holding the record's lock (as one does while it
// reads or replaces the record) until it is let go.
class RecordLockHolder {
 public:
  // The child opens the existing record, takes an exclusive flock and sends one byte saying
  // whether it holds it, then reads the release pipe until the parent closes its end. Each side
  // closes the ends it does not use, so the child sees end of file once released. The parent's
  // read on ready also ends if the child dies first.
  explicit RecordLockHolder(const std::string& record) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(release[1]);
      const int fd = ::open(record.c_str(), O_RDWR | O_CLOEXEC);
      char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
      (void)::write(ready[1], &ok, 1);
      char byte;
      while (::read(release[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 0;
    holding_ = ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
  }
  ~RecordLockHolder() { let_go(); }
  bool holding() const { return holding_; }
  // Closing the write end ends the child's read loop and waitpid reaps it. Both are reset to -1,
  // so a second call, such as the destructor's, does nothing.
  void let_go() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

TEST_F(RuntimeFolder, ARecordLockedByAnotherProcessNeverHoldsUpTheThreadThatConnects) {
  ::setenv("LOCALAPPDATA", (root_ + "/" + std::string(50, 'd')).c_str(), 1);
  const auto name = unique_name("locked");
  // The record must exist beforehand, since the holder opens it without creating it.
  ASSERT_TRUE(zarn::control::transport::socket_file(name));  // the record exists
  RecordLockHolder holder(record());
  ASSERT_TRUE(holder.holding());

  // One thread, as the program's runtime has: a timer due at once must run
  // while the connection waits for the lock.
  asio::io_context io;
  // ran_meanwhile becomes true only if the timer fires before the connect has finished.
  std::atomic<bool> done{false}, ran_meanwhile{false};
  Outcome out = zarn::fail("not run");
  asio::steady_timer timer(io);
  timer.expires_after(1ms);
  timer.async_wait([&](std::error_code) { ran_meanwhile = !done; });
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        out = co_await connect_pipe(name, 2ms);
        done = true;
      },
      asio::detached);
  std::thread runtime([&] { io.run(); });
  const auto deadline = Clock::now() + 20s;
  while (!done && !ran_meanwhile && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  const bool free_while_locked = ran_meanwhile;
  // A thread stuck in the lock goes on once it is let go.
  while (!done && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // Released only after the try has ended, so the failure below comes from the lock still being
  // held.
  holder.let_go();
  runtime.join();
  EXPECT_TRUE(free_while_locked);
  // The wait is bounded: after the last pause the try fails, and says why.
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().full_text(), "the record of the socket folder stays locked by another process");
  EXPECT_EQ(out.error().kind(), zarn::ErrorKind::timed_out);

  // Once it is let go, the next try finds the folder: no pipe there yet.
  auto again = run_connect(name, 2ms);
  ASSERT_TRUE(again.has_value()) << again.error().full_text();
  EXPECT_FALSE(again->has_value());
}

TEST_F(RuntimeFolder, AServerAndAClientMeetInTheRecordedFolder) {
  ::setenv("LOCALAPPDATA", (root_ + "/" + std::string(50, 'd')).c_str(), 1);
  const auto name = unique_name("recorded");
  // socket_path takes the name without the 9-character prefix that connect_pipe takes whole;
  // meeting in one folder shows the two agree.
  const auto path = zarn::control::socket_path(name.substr(9)).value();
  int bound = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  ASSERT_EQ(::listen(bound, 4), 0);
  auto out = run_connect(name, 20ms);
  ::close(bound);
  ASSERT_TRUE(out) << out.error().full_text();
  EXPECT_TRUE(out->has_value());
}

}  // namespace
