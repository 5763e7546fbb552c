#include "zarn/error.hpp"

namespace zarn {

Error::Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

Error Error::os(int code) { return os(code, ErrorKind::other); }

Error Error::os(int code, ErrorKind kind) {
  Error e(os_message(code) + " (os error " + std::to_string(code) + ")", kind);
  e.os_code_ = code;
  return e;
}

Error Error::context(std::string message) const {
  Error outer(std::move(message), kind_);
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
