#include "desktop/updater/settings.hpp"

namespace zarn::desktop::updater {

const char* platform_key() {
#if defined(_WIN32)
  return "windows-x86_64";
#else
  return "linux-x86_64";
#endif
}

Settings default_settings() {
  Settings s;
  s.current_version = ZARN_APP_VERSION;
  return s;
}

}  // namespace zarn::desktop::updater
