// The category of the engine's error codes.

#include <string>

#include "zarn/control/protocol.hpp"

namespace zarn::control {

namespace {

constexpr ErrorCode kCodes[] = {ErrorCode::BadRequest,  ErrorCode::VersionMismatch, ErrorCode::HelloRequired,
                                ErrorCode::BadTicket,   ErrorCode::UnknownStream,   ErrorCode::Engine};

// Values are the enumerator plus one: 0 means "no error" to std::error_code.
class EngineCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "engine"; }
  std::string message(int value) const override {
    for (ErrorCode c : kCodes)
      if (static_cast<int>(c) + 1 == value) return std::string(control::name(c));
    return "unknown engine error";
  }
};

}  // namespace

std::error_code make_error_code(ErrorCode v) {
  static const EngineCategory category;
  return {static_cast<int>(v) + 1, category};
}

}  // namespace zarn::control
