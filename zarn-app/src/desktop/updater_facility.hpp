#pragma once
// The seam's updater facility: check, download, verify and install a
// signed release.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "zarn/error.hpp"

namespace zarn::desktop {

// A release found by a check; the shell reads `version` only.
struct UpdateRecord {
  std::string version;
  std::string current_version;
  std::string download_url;
  std::string signature;  // Base64 text of a minisign signature file
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

// What the application does once an update is installed.
enum class AfterInstall {
  restart,  // the new version is in place: start it (Linux)
  exit,     // an installer runs on its own and replaces the program: end (Windows)
};

class Updater {
 public:
  virtual ~Updater() = default;
  // Nothing when the server offers no newer release.
  virtual asio::awaitable<Result<std::optional<UpdateRecord>>> check() = 0;
  virtual asio::awaitable<Result<std::vector<std::uint8_t>>> download(const UpdateRecord& update) = 0;
  // Verifies `bytes` against the record's signature, then installs; says
  // how the application makes way for the new version.
  virtual asio::awaitable<Result<AfterInstall>> install(const UpdateRecord& update, std::vector<std::uint8_t> bytes) = 0;
};

class UpdaterFacility {
 public:
  virtual ~UpdaterFacility() = default;
  // An updater built from the configuration's updater section.
  virtual Result<std::shared_ptr<Updater>> updater() = 0;
};

}  // namespace zarn::desktop
