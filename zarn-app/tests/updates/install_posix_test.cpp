// install_update through the page's command, with the real Engine driving
// the test engine, the real updater facility, a local HTTPS server and real
// minisign signatures. "Our executable" is a copy in a temporary folder.

#include "desktop/updater/updater.hpp"
#include "shell/command_harness.hpp"
#include "shell/update_checks.hpp"
#include "shell/updates.hpp"
#include "updates/https_fixture.hpp"
#include "shell/state.hpp"

namespace zarn::testing {
namespace {

using nlohmann::ordered_json;

const ordered_json kNotRunning = "Zarn's background engine isn't running.";

class InstallTest : public ReleaseServerTest {
 protected:
  static void SetUpTestSuite() {
    ReleaseServerTest::SetUpTestSuite();
    // The served update is a copy of /bin/false, and each Running's executable starts as a copy of
    // /bin/true, so reading the executable back shows whether an install replaced it. This runs
    // after the base suite's setup because release_ only exists from then on.
    write_file(release_->dir.path() / "zarn-app", read_file("/bin/false"));
  }

  // A running app with its engine ready and `record` stored as the found update.
  struct Running {
    Sandbox data{"install"};
    FakeApp app;
    zarn::shell::ShellState state;
    fs::path exe;
    // The updater's settings point at this copy, not at the test program, so an install can only
    // replace the copy inside this Running's own sandbox.
    explicit Running(const std::optional<desktop::UpdateRecord>& record) : exe(data.path() / "zarn-app") {
      data.set_env("LOCALAPPDATA", data.path());
      fs::copy_file("/bin/true", exe);
      desktop::updater::Settings s = release_->settings();
      s.executable = exe;
      app.updater_.impl = *desktop::updater::make_facility(s)->updater();
      state.set_engine(engine::Engine::start(app, app.executor(), std::nullopt));
      EXPECT_TRUE(wait_ready(app));
      // With no record nothing is stored, which is how install_update reaches its "There's no
      // update to install." answer.
      if (record) state.updates.store(*record);
    }
    // The engine is stopped in the destructor's body, which runs before the members, the sandbox
    // included, are destroyed.
    ~Running() { stop_engine(app, state); }
    // What play answers: the engine's own answer while it runs.
    ordered_json play() { return call(app, state, "play", {{"ticket", "zarn1notaticket"}}).value; }
  };

  static desktop::UpdateRecord record(const std::string& path, std::string signature, std::string version = "0.2.0") {
    // Fields in order: the offered version, the running version matching the settings' "0.1.5",
    // the download URL on the test server and the Base64 signature.
    return {std::move(version), "0.1.5", release_->server.url(path), std::move(signature)};
  }
  static std::string sign(const std::string& comment, const SigningKey* key = nullptr) {
    // Signs the served zarn-app file with the release key that the settings trust, unless another
    // key is given.
    return (key ? key : &release_->key)->sign(release_->dir.path() / "zarn-app", comment);
  }
  static long downloads() {
    // The request log covers the whole suite, so callers compare against a count taken before
    // their own calls. Only lines for /zarn-app are counted.
    auto r = release_->server.requests();
    return std::count_if(r.begin(), r.end(), [](auto& l) { return l.rfind("/zarn-app\t", 0) == 0; });
  }

};

TEST_F(InstallTest, FailuresBeforeTheDownloadEndsLeaveTheEngineRunning) {
  {
    Running r(std::nullopt);
    auto a = call(r.app, r.state, "install_update");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "There's no update to install.");
    EXPECT_NE(r.play(), kNotRunning);
  }
  {
    // With no routes, the download of /zarn-app answers 404.
    release_->server.set_routes(ordered_json::object());
    Running r(record("/zarn-app", sign("version:0.2.0")));
    auto before = downloads();
    for (int i = 0; i < 2; ++i) {
      auto a = call(r.app, r.state, "install_update");
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.value, "Couldn't install the update: the download server answered with status 404");
    }
    // Two calls make two downloads. A failed download keeps the stored update and the running
    // engine, so install_update can simply be called again.
    EXPECT_EQ(downloads(), before + 2) << "each call downloads again";
    EXPECT_EQ(shell::update_available(r.state), "0.2.0");
    EXPECT_NE(r.play(), kNotRunning);
    EXPECT_EQ(r.app.restarts, 0);
  }
}

TEST_F(InstallTest, ARefusedSignatureLeavesTheEngineShutDown) {
  release_->server.set_routes({{"/zarn-app", {{"status", 200}, {"file", "zarn-app"}}}});
  const std::string good = sign("timestamp:1\tversion:0.2.0");
  // One extra byte after /bin/false means a signature over this file can't match the served
  // zarn-app.
  write_file(release_->dir.path() / "altered", read_file("/bin/false") + "!");
  struct Case {
    const char* name;
    desktop::UpdateRecord update;
    std::string error;
  } cases[] = {
      {"bytes that don't match", record("/zarn-app", release_->key.sign(release_->dir.path() / "altered", "version:0.2.0")),
       "the update's signature is invalid: it doesn't match the downloaded file"},
      {"another key", record("/zarn-app", sign("version:0.2.0", &release_->other_key)), "not with the updater's key"},
      {"another version", record("/zarn-app", sign("timestamp:1\tversion:0.1.9")),
       "the update's signature is invalid: it is for version 0.1.9, not 0.2.0"},
      {"truncated", record("/zarn-app", good.substr(0, 120)), "the update's signature is invalid"},
  };
  for (auto& c : cases) {
    Running r(c.update);
    auto a = call(r.app, r.state, "install_update");
    EXPECT_FALSE(a.ok) << c.name;
    ASSERT_TRUE(a.value.is_string()) << c.name;
    auto text = a.value.get<std::string>();
    EXPECT_EQ(text.rfind("Couldn't install the update: ", 0), 0u) << c.name << ": " << text;
    EXPECT_NE(text.find(c.error), std::string::npos) << c.name << ": " << text;
    // Unlike the 404 case, a download that ends with a refused signature leaves the engine shut
    // down. The executable, the restart count and the stored update stay as they were.
    EXPECT_EQ(r.play(), kNotRunning) << c.name;
    EXPECT_EQ(read_file(r.exe), read_file("/bin/true")) << c.name;
    EXPECT_EQ(r.app.restarts, 0) << c.name;
    EXPECT_EQ(shell::update_available(r.state), "0.2.0") << c.name;
  }
}

TEST_F(InstallTest, AGoodInstallerReplacesOurExecutableAndRestarts) {
  release_->server.set_routes({{"/zarn-app", {{"status", 200}, {"file", "zarn-app"}}}});
  Running r(record("/zarn-app", sign("timestamp:1\tfile:zarn-app\tversion:0.2.0")));
  // Success never answers, so the call waits the full 3000 ms and then reports no answer.
  auto a = call(r.app, r.state, "install_update", ordered_json::object(), std::chrono::milliseconds(3000));
  EXPECT_FALSE(a.answered) << "success never answers: " << a.value;
  EXPECT_EQ(r.app.restarts, 1);
  EXPECT_EQ(read_file(r.exe), read_file("/bin/false"));
  EXPECT_EQ(r.play(), kNotRunning);
}

}  // namespace
}  // namespace zarn::testing
