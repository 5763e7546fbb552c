// Single instance between real processes: the test process is the primary
// (or a second launch), and this same executable, started again in helper
// mode, plays the other side.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "desktop/facilities/single_instance.hpp"
#include "desktop/facilities_spawn.hpp"
#include "support/sandbox.hpp"

#ifdef _WIN32
#include <windows.h>

#include <sddl.h>

#include "zarn/control/wide.hpp"
#else
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zarn/control/folders.hpp"
#endif

namespace zarn::desktop {
namespace {

// ---- helper mode ---------------------------------------------------------------
// "handover:<name>": acquire as a second launch with this process's own
//   arguments and folder; exit 0 handed over, 3 became primary, 4 failed.
// "serve:<name>": become the primary, serve until standard input ends, exit
//   10 + the number of launches received (5 if it could not become primary).

int helper_main(const std::string& mode) {
  auto colon = mode.find(':');
  std::string kind = mode.substr(0, colon), name = mode.substr(colon + 1);
  if (kind == "handover") {
    auto got = SingleInstance::acquire({name, process_arguments(), current_directory()}, nullptr);
    if (!got) {
      std::fprintf(stderr, "helper: %s\n", got.error().full_text().c_str());
      return 4;
    }
    return std::holds_alternative<HandedOver>(*got) ? 0 : 3;
  }
  if (kind == "serve") {
    std::mutex m;
    int calls = 0;
    auto got = SingleInstance::acquire({name, process_arguments(), current_directory()},
                                       [&](std::vector<std::string>, std::string) {
                                         std::lock_guard lock(m);
                                         ++calls;
                                         return true;
                                       });
    if (!got || !std::holds_alternative<SingleInstance>(*got)) return 5;
    char c;
    while (std::fread(&c, 1, 1, stdin) == 1) {
    }
    got = HandedOver{};  // stop serving before counting
    return 10 + calls;
  }
  return 99;
}

[[maybe_unused]] const int kHelper = [] {
  if (const char* mode = std::getenv(test::kHelperVariable)) {
    int code = helper_main(mode);
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return 0;
}();

// ---- the primary's side ----------------------------------------------------------

struct Received {
  std::mutex m;
  std::condition_variable cv;
  std::vector<LaunchMessage> launches;
  bool taking = true;  // false: the primary is ending and takes nothing

  SingleInstance::Callback callback() {
    return [this](std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(m);
      launches.push_back({std::move(args), std::move(cwd)});
      cv.notify_all();
      return taking;
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return launches.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard lock(m);
    return launches.size();
  }
};

std::string fresh_name(const zarn::testing::Sandbox& dir) { return single_instance_name(dir.path() / "data"); }

SingleInstance become_primary(const std::string& name, Received& received) {
  auto got = SingleInstance::acquire({name, {"primary"}, ""}, received.callback());
  EXPECT_TRUE(got) << (got ? "" : got.error().full_text());
  EXPECT_TRUE(std::holds_alternative<SingleInstance>(*got));
  return std::get<SingleInstance>(std::move(*got));
}

TEST(SingleInstance, SecondLaunchesHandTheirArgumentsAndFolderToThePrimary) {
  zarn::testing::Sandbox dir("fac instance");
  auto name = fresh_name(dir);
  Received received;
  auto primary = become_primary(name, received);

  std::vector<std::vector<std::string>> launches = {
      {"zarn://play/zarn1abc/"},
      {"two words", "--autostart", "quote \" and back\\slash\\", "", "\xc3\xa9t\xc3\xa9 \xe2\x9c\x93"},
      {},
  };
  for (std::size_t i = 0; i < launches.size(); ++i) {
    EXPECT_EQ(test::run_helper("handover:" + name, launches[i], dir.path()), 0);
    ASSERT_TRUE(received.wait_for(i + 1));
    std::lock_guard lock(received.m);
    const auto& got = received.launches[i];
    ASSERT_EQ(got.args.size(), launches[i].size() + 1);
    EXPECT_FALSE(got.args[0].empty());
    EXPECT_EQ(std::vector<std::string>(got.args.begin() + 1, got.args.end()), launches[i]);
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(got.cwd), dir.path())) << got.cwd;
  }
}

TEST(SingleInstance, TheNameIsFreeAgainOnceThePrimaryEnds) {
  zarn::testing::Sandbox dir("fac instance");
  auto name = fresh_name(dir);
  {
    Received received;
    auto primary = become_primary(name, received);
  }
  // Nobody serves now: the next launch becomes the primary itself.
  EXPECT_EQ(test::run_helper("handover:" + name, {}, dir.path()), 3);
}

TEST(SingleInstance, ALaunchRefusedByAnEndingPrimaryTakesItsPlaceOnceItHasGone) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    milliseconds primary_ends_after;  // zero: it stays
    milliseconds ending_limit;
    bool becomes_primary;
  };
  // The hand-over's own timeout is 500 ms: a quit that waits on its engine
  // takes longer than that, and the launch waits on all the same.
  const Case cases[] = {
      {"the primary ends soon", milliseconds(300), milliseconds(30000), true},
      {"the primary ends well after the hand-over timeout", milliseconds(2000), milliseconds(30000), true},
      {"the primary never ends", milliseconds(0), milliseconds(1500), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zarn::testing::Sandbox dir("fac instance");
    auto name = fresh_name(dir);
    Received received;
    received.taking = false;
    std::optional<SingleInstance> primary = become_primary(name, received);
    std::thread ending;
    if (c.primary_ends_after.count() > 0) {
      ending = std::thread([&] {
        received.wait_for(1);
        std::this_thread::sleep_for(c.primary_ends_after);
        primary.reset();
      });
    }
    auto got = SingleInstance::acquire({name, {"zarn", "zarn://play/zarn1abc"}, "/", milliseconds(500), c.ending_limit},
                                       nullptr);
    if (ending.joinable()) ending.join();
    EXPECT_GE(received.count(), 1u);  // asked, and told it was not taken
    if (c.becomes_primary) {
      ASSERT_TRUE(got) << got.error().full_text();
      EXPECT_TRUE(std::holds_alternative<SingleInstance>(*got));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind(), ErrorKind::timed_out);
    }
  }
}

TEST(SingleInstance, NamesDifferPerDataFolder) {
  EXPECT_NE(single_instance_name("/a/data"), single_instance_name("/b/data"));
  EXPECT_EQ(single_instance_name("/a/data"), single_instance_name("/a/data"));
}

TEST(SingleInstance, MalformedLaunchMessagesAreRefused) {
  for (const char* text : {"", "[]", "{\"args\":[\"a\"]}", "{\"args\":\"a\",\"cwd\":\"/\"}", "{\"args\":[1],\"cwd\":\"/\"}",
                           "{\"args\":[],\"cwd\":null}", "{\"args\":[] \"cwd\":\"/\"}"}) {
    EXPECT_FALSE(decode_launch_message(text)) << text;
  }
  LaunchMessage m{{"/bin/zarn", "zarn://x", "a b"}, "/tmp/x y"};
  auto line = encode_launch_message(m);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(decode_launch_message(line), m);
}

#ifdef _WIN32

TEST(SingleInstanceWindows, ALaunchDoesNotHandOverToAPipeOwnedBySomeoneElse) {
  // A pipe that took our name first, owned by the Administrators group and
  // open to everyone: the launch must not hand its arguments to it.
  zarn::testing::Sandbox dir("fac instance");
  auto name = control::to_wide(fresh_name(dir));
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:(A;;GA;;;WD)", SDDL_REVISION_1, &sd, nullptr));
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HANDLE squatter = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_BYTE | PIPE_WAIT, 4, 4096, 4096, 0, &sa);
  ::LocalFree(sd);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
  std::thread accept([&] { ::ConnectNamedPipe(squatter, nullptr); });

  auto got = SingleInstance::acquire({control::to_utf8(name), {"zarn", "zarn://play/zarn1abc"}, "C:\\"}, nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ErrorKind::permission_denied);
  // Whether or not the launch connected, let the squatter's wait end.
  HANDLE poke = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  accept.join();
  DWORD available = 1;
  EXPECT_TRUE(::PeekNamedPipe(squatter, nullptr, 0, nullptr, &available, nullptr) || ::GetLastError() == ERROR_BROKEN_PIPE);
  EXPECT_EQ(available, 0u) << "bytes were written to the foreign pipe";
  if (poke != INVALID_HANDLE_VALUE) ::CloseHandle(poke);
  ::CloseHandle(squatter);
}

#else

// A process of another user (nobody) on either end of the socket.
const std::vector<std::string> kAsNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};

bool can_run_as_nobody() {
  return ::geteuid() == 0 && ::access(kAsNobody[0].c_str(), X_OK) == 0;
}

TEST(SingleInstancePosix, AnotherUsersLaunchCannotReachOurPrimary) {
  if (!can_run_as_nobody()) GTEST_SKIP() << "needs root and setpriv";
  zarn::testing::Sandbox dir("fac instance");
  auto name = fresh_name(dir);
  Received received;
  auto primary = become_primary(name, received);

  // Its home and runtime folder are its own: it finds no primary there and
  // becomes one.
  const auto tmp = dir.path() / "tmp";
  std::filesystem::create_directories(tmp);
  std::filesystem::permissions(tmp, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  auto wrapper = kAsNobody;
  wrapper.insert(wrapper.end(), {"/usr/bin/env", "-u", "XDG_RUNTIME_DIR", "-u", "LOCALAPPDATA", "-u", "XDG_DATA_HOME",
                                 "TMPDIR=" + tmp.string(), "HOME=" + (tmp / "home").string()});
  EXPECT_EQ(test::run_helper("handover:" + name, {"zarn://play/zarn1abc"}, dir.path(), wrapper), 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(received.count(), 0u);
}

// Binds the socket file as ourselves, then listens as another user: the
// socket's peer is whoever listens on it.
pid_t listen_as_nobody(const std::string& path, int ready_fd) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    char ok = ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
              ::setresuid(65534, 65534, 65534) == 0 && ::listen(fd, 4) == 0;
    (void)::write(ready_fd, &ok, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(fd);
  return child;
}

TEST(SingleInstancePosix, ALaunchDoesNotHandOverToAnotherUsersSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another uid";
  zarn::testing::Sandbox dir("fac instance");
  auto name = fresh_name(dir);
  const auto path = control::socket_path(name).value();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = listen_as_nobody(path.native(), ready[1]);
  ASSERT_GT(child, 0);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);

  auto got = SingleInstance::acquire({name, {"zarn", "zarn://play/zarn1abc"}, "/"}, nullptr);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ::unlink(path.c_str());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ErrorKind::permission_denied);
}

TEST(SingleInstancePosix, TheSocketIsAFileInOurRuntimeFolderAndAStaleOneIsReplaced) {
  zarn::testing::Sandbox dir("fac instance");
  auto name = fresh_name(dir);
  const auto path = control::socket_path(name).value();
  // A primary that was killed leaves its socket file behind.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(std::filesystem::is_socket(path));
  {
    Received received;
    auto primary = become_primary(name, received);
    EXPECT_TRUE(std::filesystem::is_socket(path));
    EXPECT_EQ(test::run_helper("handover:" + name, {"zarn://play/zarn1abc"}, dir.path()), 0);
    EXPECT_TRUE(received.wait_for(1));
  }
  // An orderly end takes the file away.
  EXPECT_FALSE(std::filesystem::exists(path));
}

#endif

}  // namespace
}  // namespace zarn::desktop
