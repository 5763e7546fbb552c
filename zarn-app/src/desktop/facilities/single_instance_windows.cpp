/*
 * Keeps one primary per instance name with a single named pipe. The first launch to create the
 * pipe with FILE_FLAG_FIRST_PIPE_INSTANCE becomes the primary and serves it from a background
 * thread. Later launches open the pipe as clients, pass on the foreground right, write one encoded
 * launch message and read one answer line. All pipe I/O is overlapped, so every wait has a timeout
 * and, on the primary, can be cut short by the Server's manual-reset stop event. The pipe's
 * security descriptor admits only the current user, and both sides check the pipe's owner.
 */
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <chrono>
#include <thread>

#include "desktop/facilities/single_instance.hpp"
#include "desktop/facilities/single_instance_impl.hpp"
#include "desktop/facilities/win_util_windows.hpp"
#include "zarn/control/wide.hpp"

namespace zarn::desktop {

namespace {

using control::to_utf8;
using control::to_wide;
using win::Handle;

// Shared by the serving thread and the stop closure. The stop event is manual-reset, so once set
// it stays signalled and every later wait on it returns at once.
struct Server {
  Handle pipe;
  Handle stop = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
};

// Waits for an overlapped operation on `h`; false on timeout or stop (the
// operation is then cancelled).
bool finish(HANDLE h, OVERLAPPED& ov, DWORD& transferred, DWORD timeout_ms, HANDLE stop) {
  // Without a stop handle, only the operation's own event is waited on.
  HANDLE waits[2] = {ov.hEvent, stop};
  DWORD r = ::WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, timeout_ms);
  // On a timeout, a stop request or a failed wait, the I/O is cancelled and then awaited (bWait
  // TRUE). This keeps the kernel from writing into the caller's stack OVERLAPPED and buffer after
  // return.
  if (r != WAIT_OBJECT_0) {
    ::CancelIoEx(h, &ov);
    ::GetOverlappedResult(h, &ov, &transferred, TRUE);
    return false;
  }
  // The operation completed: the result is the kernel's outcome for it, with its byte count in
  // transferred.
  return ::GetOverlappedResult(h, &ov, &transferred, FALSE) != FALSE;
}

// Reads up to and including the first "\n" (or to the end of the stream).
Result<std::string> read_line(HANDLE h, std::chrono::milliseconds timeout, HANDLE stop) {
  // One event serves every ReadFile, and each pass waits only for the time left before the overall
  // deadline.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::string out;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return fail("timed out waiting for the other instance", ErrorKind::timed_out);
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD n = 0;
    // The byte count is left null and the result is always collected through finish, even when
    // ReadFile completes at once.
    if (!::ReadFile(h, buf, sizeof buf, nullptr, &ov)) {
      DWORD e = ::GetLastError();
      // The other end closed the pipe, which ends the line: whatever was read so far is returned.
      if (e == ERROR_BROKEN_PIPE || e == ERROR_PIPE_NOT_CONNECTED) return out;
      if (e != ERROR_IO_PENDING && e != ERROR_MORE_DATA) return fail(Error::os(static_cast<int>(e)));
    }
    if (!finish(h, ov, n, static_cast<DWORD>(left), stop)) {
      DWORD e = ::GetLastError();
      if (e == ERROR_BROKEN_PIPE || e == ERROR_PIPE_NOT_CONNECTED) return out;
      // Every other failure, a stop request included, is reported as a timeout.
      if (e != ERROR_MORE_DATA) return fail("timed out waiting for the other instance", ErrorKind::timed_out);
    }
    // A completion with zero bytes reads again; it does not mean end of stream.
    if (n == 0) continue;
    out.append(buf, n);
    if (auto nl = out.find('\n'); nl != std::string::npos) {
      out.resize(nl + 1);
      return out;
    }
    // As with POSIX, the cap is checked after appending, so the line may overshoot it by one
    // 4096-byte chunk.
    if (out.size() > detail::kMaxMessage) return fail("launch message too long", ErrorKind::invalid_data);
  }
}

// WriteFile may complete only part of the data, so the loop advances by the completed count. Each
// chunk gets the full timeout; there is no shared deadline.
Result<void> write_all(HANDLE h, std::string_view data, std::chrono::milliseconds timeout) {
  Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  while (!data.empty()) {
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD n = 0;
    if (!::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), nullptr, &ov) && ::GetLastError() != ERROR_IO_PENDING) {
      return fail(Error::os(static_cast<int>(::GetLastError())));
    }
    if (!finish(h, ov, n, static_cast<DWORD>(timeout.count()), nullptr)) {
      return fail("timed out writing to the other instance", ErrorKind::timed_out);
    }
    data.remove_prefix(n);
  }
  return {};
}

// Waits for the next client on the pipe; false when stopped.
bool wait_client(const Server& server) {
  Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  // A TRUE result here, or ERROR_PIPE_CONNECTED below (a client connected before this call), both
  // mean a client is ready.
  if (::ConnectNamedPipe(server.pipe.get(), &ov)) return true;
  DWORD e = ::GetLastError();
  if (e == ERROR_PIPE_CONNECTED) return true;
  if (e != ERROR_IO_PENDING) {
    // A client that came and went before we looked: start over.
    ::DisconnectNamedPipe(server.pipe.get());
    // Retries after checking the stop event for 10 ms, recursing once per failed attempt; a set
    // stop event ends it with false.
    return ::WaitForSingleObject(server.stop.get(), 10) != WAIT_OBJECT_0 && wait_client(server);
  }
  DWORD n = 0;
  // Blocks until a client connects or the stop event is set, which cancels the pending connect.
  return finish(server.pipe.get(), ov, n, INFINITE, server.stop.get());
}

// Serves one client at a time on the pipe's single instance, and every connection ends with
// DisconnectNamedPipe.
void serve(std::shared_ptr<Server> server, std::chrono::milliseconds timeout, SingleInstance::Callback callback) {
  while (wait_client(*server)) {
    // The pipe's DACL admits the current user only, so whoever got here is us.
    auto line = read_line(server->pipe.get(), timeout, server->stop.get());
    std::optional<LaunchMessage> message;
    if (line && !line->empty() && line->back() == '\n') {
      if (auto m = decode_launch_message(*line)) message = std::move(*m);
    }
    // A malformed or missing message gets no answer, so the client reads a broken pipe and treats
    // it as an unexpected end.
    if (message) {
      const bool taken = !callback || callback(std::move(message->args), std::move(message->cwd));
      // DisconnectNamedPipe discards data the client has not read yet, so the answer is flushed
      // first, which waits until the client has read it.
      if (write_all(server->pipe.get(), taken ? detail::kTaken : detail::kClosing, timeout))
        ::FlushFileBuffers(server->pipe.get());
    }
    ::DisconnectNamedPipe(server->pipe.get());
  }
}

// The pipe's owner is the current user (a NULL owner is not).
Result<void> check_owner(HANDLE pipe) {
  // Compares the pipe owner's SID with the process user's SID. A failed query counts as another
  // user's pipe and returns permission_denied, which still_ending treats as final.
  auto me = win::current_user_sid();
  if (!me) return fail(me.error());
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD r = ::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd);
  bool ours = r == ERROR_SUCCESS && owner != nullptr && ::EqualSid(owner, me->data());
  // The owner pointer points into sd, so sd is freed only after EqualSid has used it.
  if (sd) ::LocalFree(sd);
  if (!ours) return fail("the single-instance pipe belongs to another user", ErrorKind::permission_denied);
  return {};
}

Result<detail::Answer> hand_over(HANDLE pipe, const SingleInstance::Options& options) {
  if (auto owner = check_owner(pipe); !owner) return fail(owner.error());
  // This launch may bring a window to the foreground (the user, a browser or
  // the shell just started it); the running instance, which shows its panel
  // for it, may not unless the right is passed on first.
  ULONG primary = 0;
  // Best effort: if the server's process id cannot be read, the foreground right is simply not
  // passed on.
  if (::GetNamedPipeServerProcessId(pipe, &primary)) ::AllowSetForegroundWindow(primary);

  if (auto sent = write_all(pipe, encode_launch_message({options.args, options.cwd}), options.timeout); !sent) {
    return fail(sent.error().context("handing over to the running instance"));
  }
  // No stop handle on the client side, so only options.timeout bounds the wait for the answer.
  auto reply = read_line(pipe, options.timeout, nullptr);
  if (!reply) return fail(reply.error().context("handing over to the running instance"));
  return detail::read_answer(*reply);
}

}  // namespace

namespace detail {

Result<std::unique_ptr<SingleInstance::Impl>> acquire(const SingleInstance::Options& options,
                                                      SingleInstance::Callback callback) {
  auto name = to_wide(options.name);
  auto sid = win::current_user_sid_text();
  if (!sid) return fail(sid.error());
  // Owner and the only access entry: the current user.
  std::wstring sddl = L"O:" + *sid + L"D:P(A;;GA;;;" + *sid + L")";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return fail(Error::os(static_cast<int>(::GetLastError())).context("building the single-instance pipe's security"));
  }
  // sd must outlive every CreateNamedPipeW call in the loop; the unique_ptr frees it with
  // LocalFree on each return.
  std::unique_ptr<void, decltype(&::LocalFree)> sd_owner(sd, &::LocalFree);
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};

  const auto deadline = std::chrono::steady_clock::now() + options.ending_limit;
  bool ending = false;  // the primary said it is closing
  // Every round counts here, but a pass spent waiting on an ending primary is undone by --round,
  // so only failed attempts to create or reach the pipe use up the 50.
  for (int round = 0; round < 50; ++round) {
    // Creation fails when the name already exists. With at most one instance, a second client that
    // arrives while one is being served gets ERROR_PIPE_BUSY. Remote clients are refused.
    Handle pipe(::CreateNamedPipeW(name.c_str(),
                                   PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096,
                                   4096, 0, &sa));
    if (pipe.valid()) {
      // FILE_FLAG_FIRST_PIPE_INSTANCE already refuses a name someone else
      // created; Wine does not enforce it, so make sure the pipe is ours.
      if (auto owner = check_owner(pipe.get()); !owner) return fail(owner.error());
      auto server = std::make_shared<Server>();
      server->pipe = std::move(pipe);
      auto impl = std::make_unique<SingleInstance::Impl>();
      impl->stop = [server] { ::SetEvent(server->stop.get()); };
      impl->thread = std::thread(serve, server, options.timeout, std::move(callback));
      return impl;
    }
    DWORD e = ::GetLastError();
    // Only ERROR_ACCESS_DENIED (the name is taken) and ERROR_PIPE_BUSY mean an instance exists;
    // any other error is fatal.
    if (e != ERROR_ACCESS_DENIED && e != ERROR_PIPE_BUSY) {
      return fail(Error::os(static_cast<int>(e)).context("creating the single-instance pipe"));
    }
    // The pipe exists: another instance runs.
    Handle client(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    // The open used SECURITY_IDENTIFICATION, so the server can identify this client but cannot act
    // as it.
    if (client.valid()) {
      auto answer = hand_over(client.get(), options);
      // As on POSIX: once a primary has said closing, a broken or silent exchange means keep
      // waiting, while a refusal is final.
      if (!answer && !detail::still_ending(ending, answer.error())) return fail(answer.error());
      if (answer && *answer == detail::Answer::taken) return std::unique_ptr<SingleInstance::Impl>();
      ending = true;
      // The primary is ending: take its place once it has gone.
      if (std::chrono::steady_clock::now() >= deadline)
        return fail("the running instance is ending but did not end in time", ErrorKind::timed_out);
      --round;
      std::this_thread::sleep_for(detail::kClosingPause);
      continue;
    }
    e = ::GetLastError();
    // The primary is busy with another client. WaitNamedPipeW waits up to 200 ms for the instance
    // to free up, and then the round starts over from creating the pipe.
    if (e == ERROR_PIPE_BUSY) {
      ::WaitNamedPipeW(name.c_str(), 200);
    } else if (e == ERROR_FILE_NOT_FOUND) {
      // The primary just ended; try to take its place.
    } else {
      return fail(Error::os(static_cast<int>(e)).context("connecting to the running instance"));
    }
    // The short pause between rounds keeps 50 failed rounds to about half a second, plus any time
    // spent in pipe waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fail("could neither reach nor become the running instance");
}

}  // namespace detail

// Joins the user's SID text ("unknown" if it cannot be read) with a hash of the data directory's
// UTF-8 path, so each user and data folder gets its own pipe.
std::string single_instance_name(const std::filesystem::path& data_dir) {
  auto sid = win::current_user_sid_text();
  std::string user = sid ? to_utf8(*sid) : std::string("unknown");
  return "\\\\.\\pipe\\zarn-instance-" + user + "-" + detail::hash_hex(to_utf8(data_dir.wstring()));
}

std::vector<std::string> process_arguments() {
  int n = 0;
  // CommandLineToArgvW applies the Windows quoting rules to the whole command line, and the
  // program name is the first entry. A parse failure gives an empty list.
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> out;
  if (argv == nullptr) return out;
  for (int i = 0; i < n; ++i) out.push_back(to_utf8(std::wstring_view(argv[i])));
  ::LocalFree(argv);
  return out;
}

std::string current_directory() {
  // The first call returns the size needed including the terminating NUL. The second returns the
  // length without it, so the resize drops the NUL: a 4-character directory needs 5 and then
  // reports 4.
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  n = ::GetCurrentDirectoryW(n, buf.data());
  buf.resize(n);
  return to_utf8(buf);
}

}  // namespace zarn::desktop
