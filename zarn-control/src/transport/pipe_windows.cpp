/*
 * Opens the control named pipe as a client on Windows and accepts it only when the pipe's owner is
 * the current user or the built-in Administrators group. connect_pipe retries a busy pipe on a
 * timer and treats a missing pipe or path as not running. It wraps the handle in a Pipe before
 * checking the owner with check_pipe_owner. That check compares the owner SID, as raw bytes, with
 * the one current_user_sid reads from the process token.
 */
#include <windows.h>
#include <aclapi.h>

#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "zarn/control/transport.hpp"
#include "zarn/control/wide.hpp"

namespace zarn::control::transport {

Result<std::string> current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return fail(Error::os(static_cast<int>(GetLastError())));
  DWORD needed = 0;
  // The first call has no buffer and only learns the required size in needed; the second call
  // fills the buffer.
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  // Zero-filled and 8-byte aligned: a TOKEN_USER holds a pointer.
  std::vector<std::uint64_t> buffer((needed + 7) / 8);
  Result<std::string> result;
  if (!GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed)) {
    result = fail(Error::os(static_cast<int>(GetLastError())));
  } else {
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    // The SID's bytes, GetLengthSid long, become the returned string.
    result = std::string(static_cast<const char*>(sid), GetLengthSid(sid));
  }
  // The token is closed on both the failure and the success path before returning.
  CloseHandle(token);
  return result;
}

Result<Owner> check_pipe_owner(void* handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD rc = GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                             &descriptor);
  if (rc != ERROR_SUCCESS) return fail(Error::os(static_cast<int>(rc)));
  // Wine reports no owner for a pipe made with default security: nobody we trust.
  if (owner == nullptr) {
    LocalFree(descriptor);
    return Owner::refused;
  }
  // Copied before LocalFree, since owner points into the descriptor. The Administrators test on
  // the next line also runs before the free for the same reason.
  std::string owner_bytes(static_cast<const char*>(owner), GetLengthSid(owner));
  bool admins = IsWellKnownSid(owner, WinBuiltinAdministratorsSid) != FALSE;
  LocalFree(descriptor);
  if (admins) return Owner::accepted;
  // The current user's SID is read only when the owner is not Administrators.
  auto me = current_user_sid();
  if (!me) return fail(me.error());
  return *me == owner_bytes ? Owner::accepted : Owner::refused;
}

// A server that closes its end reads as a broken pipe (109); one that
// disconnects it first, the usual way to end a connection, as "not
// connected" (233). Both end the stream.
bool is_end_of_stream(const std::error_code& ec) {
  if (ec == asio::error::eof) return true;
  // Only system-category codes are compared with the Win32 values, so a code of another category
  // with the same number does not end the stream.
  bool system = ec.category() == asio::error::get_system_category() || ec.category() == std::system_category();
  return system && (ec.value() == ERROR_BROKEN_PIPE || ec.value() == ERROR_PIPE_NOT_CONNECTED);
}

asio::awaitable<Result<std::optional<Pipe>>> connect_pipe(std::string_view name, std::chrono::milliseconds busy_pause) {
  // The name is converted from WTF-8 to the UTF-16 path CreateFileW takes.
  const std::wstring path = to_wide(name);
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  for (int pauses = 0;;) {
    // SECURITY_IDENTIFICATION limits how far the server can impersonate this client.
    // FILE_FLAG_OVERLAPPED is what asio's asynchronous handle needs.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      switch (err) {
        // Any of these means no pipe of that name exists. That is reported as not running, an
        // empty optional.
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
          co_return std::optional<Pipe>();
        // All instances are busy: the call waits busy_pause and retries, up to kMaxBusyPauses
        // times. After that it falls through to the error below.
        case ERROR_PIPE_BUSY:
          if (pauses < kMaxBusyPauses) {
            timer.expires_after(busy_pause);
            co_await timer.async_wait(asio::use_awaitable);
            ++pauses;
            continue;
          }
          break;
        default:
          break;
      }
      // ERROR_ACCESS_DENIED is reported as permission_denied; every other code is reported as
      // other.
      co_return fail(Error::os(static_cast<int>(err), err == ERROR_ACCESS_DENIED ? ErrorKind::permission_denied
                                                                                 : ErrorKind::other));
    }
    Pipe pipe(executor);
    std::error_code ec;
    pipe.assign(h, ec);
    if (ec) {
      // assign failed, so the handle is closed here directly.
      CloseHandle(h);
      co_return fail(io_error(ec));
    }
    // The owner is checked after assign, so on refusal closing the Pipe releases the handle.
    auto owner = check_pipe_owner(h);
    if (!owner || *owner == Owner::refused) {
      pipe.close(ec);  // closes the handle
      if (!owner) co_return fail(owner.error());
      co_return fail("the control pipe belongs to another user", ErrorKind::permission_denied);
    }
    co_return std::optional<Pipe>(std::move(pipe));
  }
}

}  // namespace zarn::control::transport
