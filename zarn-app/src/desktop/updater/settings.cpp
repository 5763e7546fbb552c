/*
 * Picks the manifest's platform key from the build target and wraps the application's version in
 * settings; every other field keeps its default.
 */
#include "desktop/updater/settings.hpp"

#include <utility>

namespace zarn::desktop::updater {

const char* platform_key() {
#if defined(_WIN32)
  return "windows-x86_64";
#else
  return "linux-x86_64";
#endif
}

Settings default_settings(std::string current_version) {
  Settings s;
  s.current_version = std::move(current_version);
  return s;
}

}  // namespace zarn::desktop::updater
