// The reader of the stored settings. Whatever the bytes, it answers; it only
// ever takes a file that the strict JSON reader takes as a document.

#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "shell/settings_reader.hpp"
#include "zarn/control/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto stored = zarn::shell::read_stored_limit(bytes);
  if (stored) FUZZ_CHECK(zarn::json::Document::parse(std::string(bytes)).has_value());
  return 0;
}
