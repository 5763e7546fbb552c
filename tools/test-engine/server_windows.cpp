/*
 * Serves the control pipe on Windows as a named pipe, with overlapped I/O driven through asio.
 * serve builds one security descriptor from the scenario's owner. If busy_ms is set, it first
 * keeps a single-instance pipe taken by its own client for that long. Then it loops: it creates a
 * fresh instance, waits for a client with ConnectNamedPipe, and hands the connected instance,
 * wrapped as a PipeConnection, to the handler. Each client gets its own instance, so earlier
 * connections keep theirs while the next one waits.
 */
#include <windows.h>
#include <sddl.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/overlapped_ptr.hpp>
#include <asio/windows/stream_handle.hpp>
#include <asio/write.hpp>

#include "server.hpp"
#include "zarn/control/wide.hpp"

namespace zarn::test_engine {

namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

class PipeConnection : public Connection {
 public:
  explicit PipeConnection(asio::windows::stream_handle pipe) : pipe_(std::move(pipe)) {}
  asio::awaitable<std::size_t> read_some(asio::mutable_buffer buffer) override {
    auto [ec, n] = co_await pipe_.async_read_some(buffer, use_tuple);
    co_return ec ? 0 : n;
  }
  asio::awaitable<bool> write_all(std::string_view bytes) override {
    auto [ec, n] = co_await asio::async_write(pipe_, asio::buffer(bytes.data(), bytes.size()), use_tuple);
    co_return !ec;
  }
  void close() override {
    if (pipe_.is_open()) {
      // Flushing first lets the client read everything written, since DisconnectNamedPipe discards
      // unread data.
      FlushFileBuffers(pipe_.native_handle());
      DisconnectNamedPipe(pipe_.native_handle());
      std::error_code ignored;
      pipe_.close(ignored);
    }
  }

 private:
  asio::windows::stream_handle pipe_;
};

std::wstring current_user_sid_text() {
  HANDLE token = nullptr;
  // Any failure yields an empty string, which make_descriptor turns into an error.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  DWORD size = 0;
  // This first call only asks for the buffer size: with no buffer it fails and sets size.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::wstring text;
  // The string serves as raw storage for the TOKEN_USER structure and the SID it points to.
  std::string buf(size, '\0');
  if (GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
    LPWSTR s = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &s)) {
      text = s;
      LocalFree(s);
    }
  }
  CloseHandle(token);
  return text;
}

// The security descriptor for the owner the scenario names; nullptr for the
// system's default (which Wine reports as no owner at all).
PSECURITY_DESCRIPTOR make_descriptor(const std::string& owner) {
  const std::wstring user = current_user_sid_text();
  if (user.empty()) throw std::runtime_error("cannot read the current user's SID");
  std::wstring sddl;
  // Each known owner becomes an SDDL owner part: the current user's SID, the built-in
  // administrators alias BA, or the fixed SID below. Any other name returns nullptr, after the
  // user check above has already run.
  if (owner == "user") {
    sddl = L"O:" + user;
  } else if (owner == "admins") {
    sddl = L"O:BA";
  } else if (owner == "other") {
    sddl = L"O:S-1-5-21-1111111111-2222222222-3333333333-1001";
  } else {
    return nullptr;
  }
  // Whoever owns it, only the current user may open the pipe.
  sddl += L"D:P(A;;GA;;;" + user + L")";
  PSECURITY_DESCRIPTOR sd = nullptr;
  // On success sd points to a descriptor the system allocated, and the caller receives it.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    throw std::runtime_error("cannot build the pipe's security descriptor");
  }
  return sd;
}

HANDLE create_instance(const std::wstring& name, PSECURITY_DESCRIPTOR sd, DWORD max_instances) {
  // bInheritHandle FALSE keeps the handle from child processes. Without a descriptor, nullptr is
  // passed and the pipe gets default security.
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  // Byte mode both ways, with overlapped I/O so asio can drive it. Remote clients are refused, and
  // each direction gets a 64 KiB buffer with the default timeout of 0.
  return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, max_instances,
                          65536, 65536, 0, sd ? &sa : nullptr);
}

asio::awaitable<std::error_code> wait_for_client(asio::windows::stream_handle& pipe) {
  // The overlapped_ptr carries the asio handler, so the completion of ConnectNamedPipe reaches it
  // through the io_context.
  auto initiate = [&pipe](auto handler) {
    asio::windows::overlapped_ptr ov(pipe.get_executor(),
                                     [h = std::move(handler)](std::error_code ec, std::size_t) mutable {
                                       std::move(h)(ec);
                                     });
    BOOL ok = ConnectNamedPipe(pipe.native_handle(), ov.get());
    DWORD err = GetLastError();
    // ERROR_PIPE_CONNECTED means a client connected before this call, so success is completed
    // here. Any error other than ERROR_IO_PENDING also completes at once. Otherwise release leaves
    // the operation pending until its completion arrives.
    if (!ok && err == ERROR_PIPE_CONNECTED) {
      ov.complete(std::error_code(), 0);
    } else if (!ok && err != ERROR_IO_PENDING) {
      ov.complete(std::error_code(static_cast<int>(err), asio::error::get_system_category()), 0);
    } else {
      ov.release();
    }
  };
  // as_tuple delivers the error as a value, so this co_await never throws.
  auto [ec] = co_await asio::async_initiate<decltype(use_tuple), void(std::error_code)>(initiate, use_tuple);
  co_return ec;
}

}  // namespace

asio::awaitable<void> serve(asio::io_context& io, std::string pipe_name, const Scenario& scenario,
                            ConnectionHandler on_connection) {
  std::wstring name = control::to_wide(pipe_name);
  // One descriptor serves every instance created below.
  PSECURITY_DESCRIPTOR sd = make_descriptor(scenario.owner);

  if (scenario.busy_ms > 0) {
    // One instance only, taken by ourselves: clients see ERROR_PIPE_BUSY.
    HANDLE server = create_instance(name, sd, 1);
    // This process's own client occupies the only instance. A failed open gives
    // INVALID_HANDLE_VALUE, which the close below skips.
    HANDLE self = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    asio::steady_timer timer(io, std::chrono::milliseconds(scenario.busy_ms));
    co_await timer.async_wait(use_tuple);
    if (self != INVALID_HANDLE_VALUE) CloseHandle(self);
    if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
  }

  for (;;) {
    // A failure to create an instance throws and ends serve, unlike a failed client wait, which
    // only moves on to a new instance.
    HANDLE h = create_instance(name, sd, PIPE_UNLIMITED_INSTANCES);
    if (h == INVALID_HANDLE_VALUE) {
      throw std::runtime_error("serving the control pipe: error " + std::to_string(GetLastError()));
    }
    asio::windows::stream_handle pipe(io, h);
    std::error_code ec = co_await wait_for_client(pipe);
    // The unused instance is closed on any wait error. operation_aborted ends serving; other
    // errors loop to a new instance.
    if (ec) {
      std::error_code ignored;
      pipe.close(ignored);
      if (ec == asio::error::operation_aborted) co_return;
      continue;
    }
    on_connection(std::make_shared<PipeConnection>(std::move(pipe)));
  }
}

}  // namespace zarn::test_engine
