// The release manifest. Whatever the body, it answers; an update it offers is
// newer than the running version and carries the body's own texts.

#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "desktop/updater/manifest.hpp"
#include "desktop/updater/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn::desktop::updater;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string current = "0.1.5";
  auto offered = read_manifest(body, current, "linux-x86_64");
  if (offered && *offered) {
    const auto& record = **offered;
    auto version = Version::parse(record.version);
    FUZZ_CHECK(version && *version > *Version::parse(current));
    FUZZ_CHECK(record.current_version == current);
  }
  if (!offered) FUZZ_CHECK(!offered.error().message().empty());
  return 0;
}
