#pragma once
// Errors as values: one line of text, a kind, optionally the code it stands
// for (an OS error, the engine's error code, ...) and optionally the error
// that caused it. `full_text()` reads the whole chain, outermost first,
// joined by ": "; code that shows an error to the viewer uses `message()`
// alone, code that decides on an error looks at `code()`, never at the text.

#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

namespace zarn {

enum class ErrorKind {
  other,
  not_found,
  permission_denied,
  invalid_data,
  timed_out,
  unexpected_eof,
  broken_pipe,
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::other);

  // The system's message for an operating-system error code (errno on POSIX,
  // GetLastError on Windows), trailing blanks removed, then " (os error N)".
  static Error os(int code);
  static Error os(int code, ErrorKind kind);
  // An error code in its own category, rendered with that category's
  // message: the OS's codes as `os` does, any other category (a C library
  // errno on Windows, Asio's own codes) as its message, then
  // " (<category> error N)".
  static Error from(const std::error_code& code, ErrorKind kind = ErrorKind::other);

  // This error carrying `code` (which the text already tells in words).
  [[nodiscard]] Error with_code(std::error_code code) &&;

  // A new error with `message` whose cause is this one.
  [[nodiscard]] Error context(std::string message) const;

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }
  // The code this error stands for; empty (false) when it has none.
  std::error_code code() const { return code_; }
  // The OS error code, when the code is one.
  std::optional<int> os_code() const;
  std::string full_text() const;

  friend bool operator==(const Error& a, const Error& b) { return a.full_text() == b.full_text() && a.kind_ == b.kind_; }

 private:
  std::string message_;
  ErrorKind kind_;
  std::error_code code_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::other) {
  return tl::unexpected<Error>(Error(std::move(message), kind));
}
inline tl::unexpected<Error> fail(Error e) { return tl::unexpected<Error>(std::move(e)); }

// The system's message for an OS error code, without the " (os error N)" tail.
std::string os_message(int code);

}  // namespace zarn
