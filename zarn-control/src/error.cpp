/*
 * Implements Error, which holds a message, a kind, an optional error code and a shared chain of
 * causes. os and from turn OS and library codes into text that carries their number. context wraps
 * an error as the cause of a new message. full_text joins the chain from outside in with ": ".
 */
#include "zarn/error.hpp"

namespace zarn {

Error::Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

Error Error::os(int code) { return os(code, ErrorKind::other); }

Error Error::os(int code, ErrorKind kind) {
  // For code 2 the text is os_message(2) followed by " (os error 2)", and the code is stored in
  // system_category.
  Error e(os_message(code) + " (os error " + std::to_string(code) + ")", kind);
  e.code_ = std::error_code(code, std::system_category());
  return e;
}

namespace {
bool is_os_category(const std::error_category& c) {
#ifdef _WIN32
  return c == std::system_category();
#else
  // errno is the OS's own code here.
  return c == std::system_category() || c == std::generic_category();
#endif
}
}  // namespace

Error Error::from(const std::error_code& code, ErrorKind kind) {
  if (is_os_category(code.category())) return os(code.value(), kind);
  std::string text = code.message();
  // Trailing whitespace is trimmed so the parenthesised category and number follow the text
  // directly.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
    text.pop_back();
  }
  Error e(text + " (" + code.category().name() + " error " + std::to_string(code.value()) + ")", kind);
  e.code_ = code;
  return e;
}

Error Error::with_code(std::error_code code) && {
  code_ = code;
  return std::move(*this);
}

std::optional<int> Error::os_code() const {
  // Only system-category codes count; from passes generic codes through os, which stores them as
  // system, so they are reported here too.
  if (code_.category() == std::system_category() && code_.value() != 0) return code_.value();
  return std::nullopt;
}

Error Error::context(std::string message) const {
  Error outer(std::move(message), kind_);
  // The cause is copied into a shared node, so copies of the outer Error share one chain.
  outer.cause_ = std::make_shared<const Error>(*this);
  return outer;
}

std::string Error::full_text() const {
  std::string text = message_;
  for (const Error* c = cause(); c != nullptr; c = c->cause()) {
    text += ": ";
    text += c->message_;
  }
  return text;
}

}  // namespace zarn
