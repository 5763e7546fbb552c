// The updater's checks and downloads against real local servers: libcurl on
// Linux, WinHTTP on Windows (under Wine), the same cases and outcomes.

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>

#include <asio/detached.hpp>

#include "desktop/updater/http.hpp"
#include "desktop/updater/updater.hpp"
#include "updates/fixtures.hpp"

namespace zarn::testing {
namespace {

using namespace std::chrono_literals;
using desktop::UpdateRecord;
using desktop::updater::Settings;

class Http : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new nlohmann::json(fixture_json("server.json")); }
  static void TearDownTestSuite() { delete server_; }

  void SetUp() override {
    // Windows trusts only its own store, where the fixtures' wrapper has put
    // the test CA for this run.
#ifndef _WIN32
    settings_.ca_file = (*server_)["ca"];
#endif
    settings_.current_version = "0.1.5";
    settings_.pubkey = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTQwQzQ1OTAyRjFCNkE1NApSV1JVYWhzdmtFVU1WRj"
                       "ZwR0pzb21nclg0NGxBS01QM2ZuU3krOGhzaTQyeDBFZTMrbGlkcG16MQo=";
  }

  static std::string url(const std::string& path, const char* port = "port", const char* scheme = "https") {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string((*server_)[port].get<int>()) + path;
  }

  Result<std::optional<UpdateRecord>> check(const std::string& endpoint) {
    settings_.endpoint = endpoint;
    auto updater = desktop::updater::make_facility(settings_)->updater();
    if (!updater) return fail(updater.error());
    return runtime_.run((*updater)->check());
  }

  Result<std::vector<std::uint8_t>> download(const std::string& address) {
    settings_.endpoint = url("/latest.json");
    auto updater = desktop::updater::make_facility(settings_)->updater();
    if (!updater) return fail(updater.error());
    UpdateRecord record;
    record.version = "0.2.0";
    record.current_version = "0.1.5";
    record.download_url = address;
    return runtime_.run((*updater)->download(record));
  }

  static nlohmann::json* server_;
  Settings settings_;
  Runtime runtime_;
};
nlohmann::json* Http::server_;

TEST_F(Http, ChecksFindTheManifestsRelease) {
  // The manifest route answers only a request that asks for JSON; the
  // redirects are relative, twice over, and absolute.
  for (auto path : {"/latest.json", "/moved", "/moved/twice"}) {
    auto found = check(url(path));
    ASSERT_TRUE(found) << path << ": " << found.error().message();
    ASSERT_TRUE(found->has_value()) << path;
    EXPECT_EQ((*found)->version, "0.2.0");
    EXPECT_EQ((*found)->download_url, url("/installer"));
    EXPECT_EQ((*found)->signature, "c2ln");
  }
  auto none = check(url("/none"));
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(none->has_value()) << "204 is no update";
}

#ifndef _WIN32
// The transfers ran in children: the program itself never mapped libcurl
// or a TLS library, which it would keep for good.
TEST_F(Http, TransfersLeaveNoTlsLibraryInTheProgram) {
  ASSERT_TRUE(check(url("/latest.json")));
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    for (auto library : {"libcurl", "libssl", "libcrypto.so", "libgnutls"})
      EXPECT_EQ(line.find(library), std::string::npos) << line;
}
#endif

TEST_F(Http, FailedChecksSayWhyInOneLine) {
  struct Case {
    const char* name;
    std::string endpoint, error;
  } cases[] = {
      {"404", url("/nothing-here"), "the update server answered with status 404"},
      {"500", url("/broken"), "the update server answered with status 500"},
      {"not JSON", url("/text"), "the update server's answer isn't a release manifest: not JSON"},
      {"oversized", url("/huge"), "the update server sent more than 1048576 bytes"},
      {"redirect to plain HTTP", url("/to-plain"), "couldn't reach the update server: "},
      {"redirect loop", url("/loop"), "couldn't reach the update server: "},
      {"untrusted certificate", url("/latest.json", "untrusted_port"), "couldn't reach the update server: "},
      {"nobody listening", "https://127.0.0.1:1/latest.json", "couldn't reach the update server: "},
  };
  for (auto& c : cases) {
    auto r = check(c.endpoint);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << c.name << ": " << r.error().message();
    EXPECT_EQ(r.error().message().find('\n'), std::string::npos) << c.name;
  }
  // Plain HTTP is refused before anything is sent.
  auto plain = check(url("/latest.json", "plain_port", "http"));
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().message().find("isn't an HTTPS address"), std::string::npos) << plain.error().message();
}

TEST_F(Http, DownloadsWholeBodiesWithinTheBounds) {
  auto body = download(url("/installer"));
  ASSERT_TRUE(body) << body.error().message();
  ASSERT_EQ(body->size(), 256u * 1200);
  for (std::size_t i = 0; i < body->size(); ++i) ASSERT_EQ((*body)[i], i % 256) << i;

  auto gone = download(url("/nothing-here"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "the download server answered with status 404");

  settings_.max_download_bytes = 100000;
  auto big = download(url("/installer"));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "the download server sent more than 100000 bytes");

  auto plain = download(url("/installer", "plain_port", "http"));
  ASSERT_FALSE(plain) << "plain HTTP is refused";
}

TEST_F(Http, GivesUpOnStalledOrLateTransfers) {
  // Bounds of a second or two: the server trickles 50 bytes a second, or
  // answers after 4 s.
  settings_.low_speed_bytes = 512;
  settings_.low_speed_time = 1s;
  auto start = std::chrono::steady_clock::now();
  auto stalled = download(url("/slow"));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().message().rfind("couldn't reach the download server: ", 0), 0u)
      << stalled.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);

  settings_.check_timeout = 1s;
  start = std::chrono::steady_clock::now();
  auto late = check(url("/late"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind(), ErrorKind::timed_out) << late.error().message();
  EXPECT_EQ(late.error().message().rfind("couldn't reach the update server: ", 0), 0u) << late.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

// A transfer still running when its runtime goes away must neither outlive it
// nor deliver to it afterwards.
TEST_F(Http, TransfersEndWithTheirRuntime) {
  std::atomic<bool> delivered = false;
  {
    asio::io_context context;
    desktop::updater::HttpRequest request;
    request.url = url("/trickle");  // 2 s long
    request.ca_file = settings_.ca_file;
    // Under Wine a blocking WinHTTP call is not cut short by closing its
    // handle, so there the transfer ends at its time limit.
    request.total_timeout = 5s;
    asio::co_spawn(context, [&]() -> asio::awaitable<void> {
      co_await desktop::updater::http_get(request);
      delivered = true;
    }, asio::detached);
    context.run_for(300ms);
  }
  // Past the end of the trickle, when a left-over transfer would post to the
  // destroyed context.
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(delivered);
}

}  // namespace
}  // namespace zarn::testing
