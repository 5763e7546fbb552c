#include <cerrno>

#include <asio/error.hpp>

#include "zarn/control/transport.hpp"

namespace zarn::control::transport {

Error io_error(const std::error_code& ec) {
  // Asio reports system errors in a category of its own.
  if (ec.category() != asio::error::get_system_category() && ec.category() != std::system_category()) {
    return Error(ec.message());
  }
  ErrorKind kind = ErrorKind::other;
  if (ec == std::errc::permission_denied) kind = ErrorKind::permission_denied;
  if (ec == std::errc::broken_pipe || ec == std::errc::connection_reset) kind = ErrorKind::broken_pipe;
  return Error::os(ec.value(), kind);
}

}  // namespace zarn::control::transport
