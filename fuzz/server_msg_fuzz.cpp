// The decoder of the engine's lines. A line that decodes to a message is one
// JSON document the strict reader takes as well, and its debug text can be
// written; a refused line says why. (The why may hold a line feed: an
// unknown variant's name is shown as found, escapes decoded.)

#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "zarn/control/json.hpp"
#include "zarn/control/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto msg = zarn::control::decode_server_msg(line);
  if (msg) {
    FUZZ_CHECK(zarn::json::Document::parse(std::string(line)).has_value());
    (void)zarn::control::debug_text(*msg);
  } else {
    FUZZ_CHECK(!msg.error().message().empty());
    FUZZ_CHECK(msg.error().kind() == zarn::ErrorKind::invalid_data);
  }
  return 0;
}
