#pragma once
// What the updater facility is built from: the configuration's endpoint and
// public key, the application's own version, and the request bounds.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace zarn::desktop::updater {

// The platform key of the manifest's "platforms" object for this build.
const char* platform_key();

struct Settings {
  // HTTPS address of the release manifest.
  std::string endpoint = ZARN_UPDATER_ENDPOINT;
  // Base64 of a two-line minisign public-key file.
  std::string pubkey = ZARN_UPDATER_PUBKEY;
  // The application's own version, compared with the manifest's.
  std::string current_version;
  std::string platform = platform_key();

  // A CA bundle to trust instead of the system's (tests' local server only).
  std::string ca_file;

  // Bounds so that neither a check nor a download can hang or grow without
  // end. A download stalled below `low_speed_bytes` per second for
  // `low_speed_time` is given up as well.
  std::chrono::seconds connect_timeout{15};
  std::chrono::seconds check_timeout{60};
  std::chrono::seconds download_timeout{1800};
  long low_speed_bytes = 512;
  std::chrono::seconds low_speed_time{60};
  std::size_t max_manifest_bytes = 1 << 20;
  std::size_t max_download_bytes = std::size_t(512) << 20;

  // The executable that an installer replaces (Linux); empty: our own.
  std::filesystem::path executable;
};

// The built-in settings for an application of `current_version` (the
// configuration's own version).
Settings default_settings(std::string current_version);

}  // namespace zarn::desktop::updater
