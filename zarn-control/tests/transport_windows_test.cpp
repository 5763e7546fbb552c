/*
 * Tests connect_pipe against real Windows named pipes. Each test makes a uniquely named pipe with
 * serve. Some tests also occupy its only instance with open_plain. run_connect then drives one
 * connect_pipe coroutine to completion and can report how long it took. The outcome is a Result
 * holding an optional Pipe: an empty optional means no pipe exists, and an error means the pipe
 * was refused or stayed busy. Timing checks compare the elapsed time with the pause passed in, so
 * absent or denied pipes must return well before one pause.
 */
#include <windows.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "zarn/control/transport.hpp"
#include "zarn/control/wide.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zarn::control::transport;
using Clock = std::chrono::steady_clock;
using Outcome = zarn::Result<std::optional<Pipe>>;

// The process id and a counter shared by all calls keep names apart across concurrent test
// processes and repeated labels; with the counter at 2 in process 42, "busy" gives a name ending
// in -42-busy-2.
std::string unique_name(const char* what) {
  static std::atomic<int> n{0};
  return "\\\\.\\pipe\\zarn-transport-test-" + std::to_string(GetCurrentProcessId()) + "-" + what + "-" +
         std::to_string(n++);
}

// Renders the current user's SID as SDDL text for an owner string "O:<sid>". If no SID is found,
// it records a test failure and returns an empty string.
std::wstring my_sid_text() {
  auto sid = current_user_sid();
  EXPECT_TRUE(sid.has_value());
  if (!sid) return L"";
  EXPECT_TRUE(IsValidSid(const_cast<char*>(sid->data())));
  wchar_t* text = nullptr;
  ConvertSidToStringSidW(const_cast<char*>(sid->data()), &text);
  std::wstring out = text;
  LocalFree(text);
  return out;
}

// One instance of a pipe, with the security descriptor `sddl` (default
// security when empty).
HANDLE serve(const std::string& name, const std::wstring& sddl, DWORD access = PIPE_ACCESS_DUPLEX) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!sddl.empty()) {
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr));
    sa.lpSecurityDescriptor = sd;
  }
  // The pipe is blocking and byte-mode with 4096-byte buffers. Each call makes one instance, but
  // unlimited instances let a later serve call on the same name add another.
  HANDLE h = CreateNamedPipeW(zarn::control::to_wide(name).c_str(), access,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0,
                              sddl.empty() ? nullptr : &sa);
  // The converted descriptor is freed once CreateNamedPipeW has applied it to the pipe.
  if (sd) LocalFree(sd);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  return h;
}

// An ordinary client with no sharing and default attributes; the tests use it to hold the only
// instance so that connect_pipe finds the pipe busy.
HANDLE open_plain(const std::string& name) {
  return CreateFileW(zarn::control::to_wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

// The lambda captures out and name by reference; io.run() blocks until the coroutine finishes, so
// both are still alive when it assigns out.
Outcome run_connect(const std::string& name, std::chrono::milliseconds pause, Clock::duration* took = nullptr) {
  // Outlives the pipes the tests keep.
  static asio::io_context io;
  // run() leaves the shared context stopped after the previous call, so it must be restarted
  // before new work can run.
  io.restart();
  Outcome out = zarn::fail("not run");
  auto start = Clock::now();
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { out = co_await connect_pipe(name, pause); }, asio::detached);
  io.run();
  if (took) *took = Clock::now() - start;
  return out;
}

// Looks for an export of Wine's ntdll; the result only sets the expectation for the
// default-security case.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST(Transport, AbsentPipeIsReportedAtOnceWithoutPause) {
  Clock::duration took;
  // A 10 s pause against a 5 s bound shows that a missing pipe is neither waited for nor retried.
  auto out = run_connect(unique_name("absent"), 10s, &took);
  ASSERT_TRUE(out.has_value()) << out.error().full_text();
  EXPECT_FALSE(out->has_value());
  EXPECT_LT(took, 5s);
}

TEST(Transport, OwnerDecidesWhetherThePipeIsAccepted) {
  struct Case {
    const char* what;
    std::wstring sddl;
    bool accepted;
  };
  // Pipes owned by the current user or by built-in administrators are accepted, and one owned by
  // an unrelated SID is refused.
  const Case cases[] = {
      {"user", L"O:" + my_sid_text(), true},
      {"admins", L"O:BA", true},
      {"other", L"O:S-1-5-21-1111111111-2222222222-3333333333-1001", false},
      // Wine reports no owner for default security; Windows the creator.
      {"default", L"", !under_wine()},
  };
  for (const auto& c : cases) {
    std::string name = unique_name(c.what);
    HANDLE server = serve(name, c.sddl);
    auto out = run_connect(name, 20ms);
    if (c.accepted) {
      ASSERT_TRUE(out.has_value()) << c.what << ": " << out.error().full_text();
      EXPECT_TRUE(out->has_value()) << c.what;
    } else {
      ASSERT_FALSE(out.has_value()) << c.what;
      EXPECT_EQ(out.error().full_text(), "the control pipe belongs to another user") << c.what;
      EXPECT_EQ(out.error().kind(), zarn::ErrorKind::permission_denied);
      // The refused handle was closed: the server sees its client gone.
      DWORD avail = 0;
      // PeekNamedPipe on the server end fails with ERROR_BROKEN_PIPE once the client has closed
      // its handle.
      EXPECT_FALSE(PeekNamedPipe(server, nullptr, 0, nullptr, &avail, nullptr)) << c.what;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE)) << c.what;
    }
    CloseHandle(server);
  }
}

TEST(Transport, AccessDeniedFailsAtOnce) {
  std::string name = unique_name("denied");
  // Inbound only: a client asking to read too is refused access.
  HANDLE server = serve(name, L"O:BA", PIPE_ACCESS_INBOUND);
  Clock::duration took;
  // A 10 s pause against a 5 s bound requires ERROR_ACCESS_DENIED to end the attempt without any
  // retry.
  auto out = run_connect(name, 10s, &took);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().os_code(), ERROR_ACCESS_DENIED);
  EXPECT_LT(took, 5s);
  CloseHandle(server);
}

TEST(Transport, BusyPipeIsTriedAgainUntilFree) {
  std::string name = unique_name("busy");
  HANDLE first = serve(name, L"O:BA");
  HANDLE taker = open_plain(name);  // takes the only instance
  ASSERT_NE(taker, INVALID_HANDLE_VALUE);
  HANDLE second = INVALID_HANDLE_VALUE;
  std::atomic<Clock::rep> freed_at{0};
  // The freer adds a second instance after 50 ms while connect_pipe pauses 20 ms between tries.
  // freed_at is stamped before serve runs, so connected_at >= freed_at holds however the threads
  // interleave.
  std::thread freer([&] {
    std::this_thread::sleep_for(50ms);
    freed_at = Clock::now().time_since_epoch().count();
    second = serve(name, L"O:BA");
  });
  auto out = run_connect(name, 20ms);
  const auto connected_at = Clock::now().time_since_epoch().count();
  freer.join();
  ASSERT_TRUE(out.has_value()) << out.error().full_text();
  EXPECT_TRUE(out->has_value());
  // Tried until an instance was free, however late the freer ran.
  EXPECT_NE(freed_at.load(), 0);
  EXPECT_GE(connected_at, freed_at.load());
  // Destroys the client Pipe before the server handles it is connected to are closed.
  out->reset();
  CloseHandle(taker);
  CloseHandle(first);
  CloseHandle(second);
}

TEST(Transport, AlwaysBusyPipeFailsAfterOneHundredPauses) {
  std::string name = unique_name("always-busy");
  HANDLE server = serve(name, L"O:BA");
  HANDLE taker = open_plain(name);
  ASSERT_NE(taker, INVALID_HANDLE_VALUE);
  Clock::duration took;
  // No second instance is ever made, so every try is busy. One hundred pauses of 2 ms give the 200
  // ms lower bound, and the message must carry code 231 in the form shown.
  auto out = run_connect(name, 2ms, &took);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().os_code(), ERROR_PIPE_BUSY);
  EXPECT_NE(out.error().message().find(" (os error 231)"), std::string::npos) << out.error().message();
  EXPECT_GE(took, 200ms);
  CloseHandle(taker);
  CloseHandle(server);
}

}  // namespace
