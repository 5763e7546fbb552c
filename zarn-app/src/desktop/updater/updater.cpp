/*
 * Puts the HTTPS updater behind the facility interface. The facility checks the endpoint's scheme
 * and decodes the public key on every updater() call, then hands out a new updater holding copies
 * of the settings and the key. The updater's check fetches and reads the manifest, and download
 * fetches the bytes under longer bounds plus a low-speed cutoff. install verifies those bytes
 * against the record's signature and version before running the installer.
 */
#include "desktop/updater/updater.hpp"

#include <string_view>

#include "desktop/updater/http.hpp"
#include "desktop/updater/installer.hpp"
#include "desktop/updater/manifest.hpp"
#include "desktop/updater/minisign.hpp"

namespace zarn::desktop::updater {
namespace {

class HttpsUpdater : public Updater {
 public:
  HttpsUpdater(Settings settings, PublicKey key) : settings_(std::move(settings)), key_(key) {}

  asio::awaitable<Result<std::optional<UpdateRecord>>> check() override {
    auto response = co_await http_get(request(settings_.endpoint, "application/json", settings_.check_timeout,
                                              settings_.max_manifest_bytes, "the update server"));
    if (!response) co_return fail(response.error());
    // A 204 answer means no release on offer; it is handled before the 2xx range check so that it
    // isn't read as a manifest.
    if (response->status == 204) co_return std::nullopt;
    if (response->status < 200 || response->status > 299)
      co_return fail("the update server answered with status " + std::to_string(response->status));
    // The body bytes are viewed as text in place, not copied.
    std::string_view body(reinterpret_cast<const char*>(response->body.data()), response->body.size());
    co_return read_manifest(body, settings_.current_version, settings_.platform);
  }

  asio::awaitable<Result<std::vector<std::uint8_t>>> download(const UpdateRecord& update) override {
    // A download sends no Accept type; it uses the download timeout and size cap instead of the
    // manifest's.
    auto req = request(update.download_url, "", settings_.download_timeout, settings_.max_download_bytes,
                       "the download server");
    req.low_speed_bytes = settings_.low_speed_bytes;
    req.low_speed_time = settings_.low_speed_time;
    auto response = co_await http_get(std::move(req));
    if (!response) co_return fail(response.error());
    if (response->status < 200 || response->status > 299)
      co_return fail("the download server answered with status " + std::to_string(response->status));
    co_return std::move(response->body);
  }

  asio::awaitable<Result<AfterInstall>> install(const UpdateRecord& update, std::vector<std::uint8_t> bytes) override {
    // Nothing is written or run before the signature holds.
    if (auto ok = verify(bytes, update.signature, key_, update.version); !ok) co_return fail(ok.error());
    // Runs only after verify succeeds. The same version string was required to match any
    // "version:" field of the trusted comment.
    co_return run_installer(bytes, settings_, update.version);
  }

 private:
  // Every request shares the CA file and connect timeout; the URL, accepted type, total timeout,
  // size cap and peer label vary per call.
  HttpRequest request(const std::string& url, std::string accept, std::chrono::seconds total, std::size_t max_bytes,
                      std::string peer) const {
    HttpRequest r;
    r.url = url;
    r.accept = std::move(accept);
    r.ca_file = settings_.ca_file;
    r.connect_timeout = settings_.connect_timeout;
    r.total_timeout = total;
    r.max_bytes = max_bytes;
    r.peer = std::move(peer);
    return r;
  }

  Settings settings_;
  PublicKey key_;
};

class HttpsUpdaterFacility : public UpdaterFacility {
 public:
  explicit HttpsUpdaterFacility(Settings settings) : settings_(std::move(settings)) {}

  Result<std::shared_ptr<Updater>> updater() override {
    if (settings_.endpoint.rfind("https://", 0) != 0)
      return fail("the updater's endpoint isn't an HTTPS address: \"" + settings_.endpoint + "\"");
    auto key = decode_public_key(settings_.pubkey);
    if (!key) return fail(key.error());
    return std::make_shared<HttpsUpdater>(settings_, *key);
  }

 private:
  Settings settings_;
};

}  // namespace

std::unique_ptr<UpdaterFacility> make_facility(Settings settings) {
  return std::make_unique<HttpsUpdaterFacility>(std::move(settings));
}

}  // namespace zarn::desktop::updater
