// The updater facility against a real HTTPS server and real minisign
// signatures: downloads, signature checks and the Linux installer.

#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "desktop/updater/updater.hpp"
#include "support/fake_app.hpp"
#include "updates/https_fixture.hpp"

namespace zarn::testing {
namespace {

using desktop::UpdateRecord;
using desktop::updater::Settings;

// Spawns the coroutine on the fake app's executor and blocks until it ends, rethrowing any
// exception from get().
template <typename T>
T run(FakeApp& app, asio::awaitable<T> task) {
  return asio::co_spawn(app.executor(), std::move(task), asio::use_future).get();
}

// Copies the string's chars into bytes, the form download and install work with.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

class UpdaterTest : public ReleaseServerTest {
 protected:

  void SetUp() override {
    // A copy of /bin/true inside the work folder stands in as the executable that install
    // replaces, so the tests never touch a real binary.
    exe_ = work_.path() / "zarn-app";
    fs::copy_file("/bin/true", exe_);
    settings_ = release_->settings();
    settings_.executable = exe_;
  }

  // Built from settings_ as it is at call time; on failure it records a failed expectation with
  // the error text and returns nullptr.
  std::shared_ptr<desktop::Updater> updater() {
    auto u = desktop::updater::make_facility(settings_)->updater();
    EXPECT_TRUE(u) << (u ? "" : u.error().message());
    return u ? *u : nullptr;
  }

  // A file in the work folder with `content`, and its signature.
  std::string signed_file(const std::string& name, const std::string& content, const std::string& comment,
                          const SigningKey* key = nullptr) {
    // Writes the file, then signs it with `key`, or the release key when none is given; the result
    // is used directly as an UpdateRecord's signature.
    write_file(work_.path() / name, content);
    return (key ? key : &release_->key)->sign(work_.path() / name, comment);
  }

  Sandbox work_{"updates"};
  fs::path exe_;
  Settings settings_;
  FakeApp app_;
};

TEST_F(UpdaterTest, RefusesToBuildFromABadKeyOrEndpoint) {
  struct Case {
    const char* name;
    std::string endpoint, pubkey, error;
  } cases[] = {
      {"no key", settings_.endpoint, "", "public key is unusable"},
      {"not Base64", settings_.endpoint, "not base64!", "public key is unusable: not Base64"},
      {"one line", settings_.endpoint, base64("untrusted comment: x\n"), "not a minisign public-key file"},
      {"short key line", settings_.endpoint, base64("untrusted comment: x\nRWRUahsvkEUMVF6p\n"), "malformed"},
      {"truncated", settings_.endpoint, release_->key.pubkey.substr(0, 100), "public key is unusable"},
      {"plain HTTP", "http://127.0.0.1/download/latest.json", release_->key.pubkey, "isn't an HTTPS address"},
  };
  // Each case sets both endpoint and pubkey, so no case depends on an earlier one's values.
  for (auto& c : cases) {
    settings_.endpoint = c.endpoint;
    settings_.pubkey = c.pubkey;
    auto u = desktop::updater::make_facility(settings_)->updater();
    ASSERT_FALSE(u) << c.name;
    EXPECT_NE(u.error().message().find(c.error), std::string::npos) << c.name << ": " << u.error().message();
  }
}

TEST_F(UpdaterTest, DownloadsWholeBodiesWithinTheBound) {
  write_file(release_->dir.path() / "blob", std::string(300000, 'x'));
  release_->server.set_routes({{"/blob", {{"status", 200}, {"file", "blob"}}}, {"/gone", {{"status", 410}}}});
  // The signature is left empty; download succeeds without it.
  UpdateRecord r{"0.2.0", "0.1.5", release_->server.url("/blob"), ""};
  auto u = updater();

  auto body = run(app_, u->download(r));
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(body->size(), 300000u);

  r.download_url = release_->server.url("/gone");
  auto gone = run(app_, u->download(r));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "the download server answered with status 410");

  // A changed bound takes effect only in an updater built afterwards, so a fresh one is made here
  // while `u` keeps the old bound; 300000 bytes exceed 100000.
  settings_.max_download_bytes = 100000;
  r.download_url = release_->server.url("/blob");
  auto big = run(app_, updater()->download(r));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "the download server sent more than 100000 bytes");

  // Only the refusal is checked, not its message; the port has no listener either way.
  r.download_url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/blob";
  auto plain = run(app_, u->download(r));
  ASSERT_FALSE(plain) << "plain HTTP is refused";
}

TEST_F(UpdaterTest, RefusesWhatTheSignatureDoesNotCover) {
  const std::string installer = read_file("/bin/false");
  // The executable's bytes before any attempt, which every failed install must leave unchanged.
  const std::string original = read_file(exe_);
  const std::string good = signed_file("good", installer, "timestamp:1\tversion:0.2.0");
  const std::string sig_file = read_file(work_.path() / "good.minisig");
  // The trusted comment changed after signing.
  std::string altered = sig_file;
  // "version:0.2.0" is 13 characters, so exactly that text is swapped in the .minisig's trusted
  // comment after signing, and the signature over that comment no longer matches.
  altered.replace(altered.find("version:0.2.0"), 13, "version:0.2.1");

  write_file(work_.path() / "legacy", installer);
  // minisign's -l flag writes a legacy signature, one that does not hash the file first.
  sh("minisign -S -l -s " + quote(release_->key.sec) + " -m " + quote(work_.path() / "legacy") + " -x " +
     quote(work_.path() / "legacy.sig"));

  struct Case {
    const char* name;
    std::string bytes, signature, error;
  } cases[] = {
      {"other bytes", installer + "x", good, "doesn't match the downloaded file"},
      {"other key", installer, signed_file("other", installer, "version:0.2.0", &release_->other_key),
       "not with the updater's key"},
      {"other version", installer, signed_file("v", installer, "timestamp:1\tversion:0.9.9\tfile:zarn"),
       "it is for version 0.9.9, not 0.2.0"},
      {"altered trusted comment", installer, base64(altered), "trusted comment has been altered"},
      {"truncated", installer, good.substr(0, good.size() / 2), "signature is invalid"},
      {"truncated file", installer, base64(sig_file.substr(0, sig_file.size() - 30)), "signature is invalid"},
      {"empty", installer, "", "not a minisign signature file"},
      {"legacy", installer, base64(read_file(work_.path() / "legacy.sig")), "not a prehashed Ed25519 signature"},
      {"signed, but no executable", "#!/bin/sh\necho hi\n", signed_file("sh", "#!/bin/sh\necho hi\n", "version:0.2.0"),
       "the update isn't a Linux executable"},
  };
  auto u = updater();
  for (auto& c : cases) {
    // The record is for version 0.2.0; the "other version" case signs a trusted comment naming
    // 0.9.9 and is refused for that.
    UpdateRecord r{"0.2.0", "0.1.5", "", c.signature};
    auto installed = run(app_, u->install(r, bytes_of(c.bytes)));
    ASSERT_FALSE(installed) << c.name;
    EXPECT_NE(installed.error().message().find(c.error), std::string::npos)
        << c.name << ": " << installed.error().message();
    EXPECT_EQ(read_file(exe_), original) << c.name;
  }
  // Nothing whose name contains ".update-" may remain in the work folder, where the executable
  // lives, after the refused installs.
  for (auto& e : fs::directory_iterator(work_.path()))
    EXPECT_EQ(e.path().filename().string().find(".update-"), std::string::npos) << "left behind: " << e.path();
}

TEST_F(UpdaterTest, InstallReplacesOurExecutable) {
  const std::string installer = read_file("/bin/false");
  // With and without a version field in the trusted comment.
  for (std::string comment : {"timestamp:1700000000\tfile:zarn-app\tversion:0.2.0", "timestamp:1700000000"}) {
    // Each pass restores /bin/true first, so the replacement is checked anew for both comments.
    fs::copy_file("/bin/true", exe_, fs::copy_options::overwrite_existing);
    UpdateRecord r{"0.2.0", "0.1.5", "", signed_file("new", installer, comment)};
    auto installed = run(app_, updater()->install(r, bytes_of(installer)));
    ASSERT_TRUE(installed) << comment << ": " << installed.error().message();
    EXPECT_EQ(read_file(exe_), installer);
    // std::system returns the wait status; shifting by 8 gives the exit code, and /bin/false exits
    // with 1, proving the installed bytes run.
    EXPECT_EQ(std::system((quote(exe_) + " 2>/dev/null").c_str()) >> 8, 1) << "the new version runs";
  }
  // A successful install also leaves no ".update-" file next to the executable.
  for (auto& e : fs::directory_iterator(work_.path()))
    EXPECT_EQ(e.path().filename().string().find(".update-"), std::string::npos) << "left behind: " << e.path();
}

}  // namespace
}  // namespace zarn::testing
