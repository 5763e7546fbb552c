#pragma once
// Errors as values: one line of text, a kind, and optionally the error that
// caused it. `full_text()` reads the whole chain, outermost first, joined by
// ": "; code that shows an error to the viewer uses `message()` alone.

#include <memory>
#include <optional>
#include <string>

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

  // A new error with `message` whose cause is this one.
  [[nodiscard]] Error context(std::string message) const;

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }
  std::optional<int> os_code() const { return os_code_; }
  std::string full_text() const;

  friend bool operator==(const Error& a, const Error& b) { return a.full_text() == b.full_text() && a.kind_ == b.kind_; }

 private:
  std::string message_;
  ErrorKind kind_;
  std::optional<int> os_code_;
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
