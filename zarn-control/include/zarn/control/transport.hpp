#pragma once
// The control pipe as a client opens it. Windows: the named pipe, opened for
// overlapped I/O and accepted only when its owner is the current user or the
// Administrators group. Linux: a Unix stream socket file named like the pipe
// without its "\\.\pipe\" prefix in the user's private runtime folder
// (socket_file), accepted only when the serving process runs as our own uid
// or as root. A socket file that nobody serves (left by an engine that died)
// reads as an absent pipe.
//
// Above this header nothing knows the platform: `Pipe` offers Asio's
// async_read_some / async_write_some on both.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/awaitable.hpp>
#ifdef _WIN32
#include <asio/windows/stream_handle.hpp>
#else
#include <asio/local/stream_protocol.hpp>
#endif

#include "zarn/error.hpp"

namespace zarn::control::transport {

#ifdef _WIN32
using Pipe = asio::windows::stream_handle;
#else
using Pipe = asio::local::stream_protocol::socket;
#endif

// Pause between tries while every instance of the pipe is busy (Linux: or
// while another process holds the lock on the socket folder's record), and
// the number of pauses before giving up (the tries are counted, not the time).
inline constexpr std::chrono::milliseconds kBusyPause{20};
inline constexpr int kMaxBusyPauses = 100;

// The open pipe; nothing when it does not exist (the engine is not running);
// or an error. A refused owner is the error "the control pipe belongs to
// another user" (permission_denied); a record still locked after the last
// pause is a timed_out error. Nothing here blocks the calling thread.
// `busy_pause` is for tests.
asio::awaitable<Result<std::optional<Pipe>>> connect_pipe(std::string_view name,
                                                          std::chrono::milliseconds busy_pause = kBusyPause);

enum class Owner { accepted, refused };

#ifdef _WIN32
// Whether the owner of the pipe behind `handle` (a HANDLE) is the current
// user or the Administrators group. A pipe without an owner is refused.
Result<Owner> check_pipe_owner(void* handle);
// The bytes of the SID of the user of the process's token.
Result<std::string> current_user_sid();
#else
// Whether the process serving the connected socket `fd` runs as us or root.
Result<Owner> check_peer(int fd);
// The socket file that stands for the pipe `pipe_name` (control::socket_path
// of the name without its "\\.\pipe\" prefix); the engine serves it there.
Result<std::string> socket_file(std::string_view pipe_name);
#endif

// True when a read's error code means the peer ended the stream (on
// Windows a broken pipe, 109, is how a vanished server reads).
bool is_end_of_stream(const std::error_code& ec);

// A read or write failure as an error value ("<system message> (os error N)").
Error io_error(const std::error_code& ec);

}  // namespace zarn::control::transport
