// Things other than our own files standing where the settings file, its
// temporary file or the disclosure marker go: FIFOs, devices, links. Each
// call must come back at once and leave what the links point to alone.

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "shell/commands.hpp"
#include "shell/settings.hpp"
#include "zarn/control/folders.hpp"

namespace {

namespace fs = std::filesystem;
using zarn::shell::load_sharing_limit;
using zarn::shell::save_settings;
using zarn::shell::Settings;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `f` on a thread of its own and waits a generous while for it. A call
// that blocks for good is left behind, so the test fails instead of hanging.
template <typename T>
std::optional<T> within_bound(std::function<T()> f) {
  // The promise is shared with the thread, so a detached thread still has a live promise to set
  // after this function has returned nullopt.
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  // The thread is detached and never joined, which lets a test move on past a call that blocks.
  std::thread([done, f = std::move(f)] { done->set_value(f()); }).detach();
  // Waits at most 10 seconds; a call still running then counts as blocked.
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
  return result.get();
}

// What to plant at a path.
struct Plant {
  const char* name;
  // `make` receives the path to plant at and the Sandbox folder. Helper targets such as "fifo",
  // "victim" and "nowhere" are made in that folder.
  std::function<void(const fs::path& at, const fs::path& dir)> make;
};

// Opening a FIFO for reading blocks until a writer appears, so any plain open of the settings path
// would hang here.
const Plant fifo{"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }};
const Plant link_to_fifo{"a link to a FIFO", [](const fs::path& at, const fs::path& dir) {
                           ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
                           fs::create_symlink(dir / "fifo", at);
                         }};
// /dev/zero never ends, so a read without a size bound would not finish.
const Plant link_to_zero{"a link to /dev/zero",
                         [](const fs::path& at, const fs::path&) { fs::create_symlink("/dev/zero", at); }};
const Plant link_to_file{"a link to another file", [](const fs::path& at, const fs::path& dir) {
                           // The "victim" file holds "precious", and the tests check it still does
                           // after a save or an accept.
                           std::ofstream(dir / "victim", std::ios::binary) << "precious";
                           fs::create_symlink(dir / "victim", at);
                         }};
// The link target "nowhere" does not exist, and the tests check that a save does not create it
// through the link.
const Plant dangling_link{"a dangling link",
                          [](const fs::path& at, const fs::path& dir) { fs::create_symlink(dir / "nowhere", at); }};

TEST(OddFiles, NothingButASmallRegularSettingsFileIsRead) {
  // Each plant is loaded on a bounded thread; the load must return, and it must return no limit.
  for (const auto& plant : {fifo, link_to_fifo, link_to_zero}) {
    zarn::testing::Sandbox dir{"shell"};
    const auto path = dir.path() / "settings.json";
    plant.make(path, dir.path());
    auto loaded = within_bound<std::optional<std::uint64_t>>([path] { return load_sharing_limit(path); });
    ASSERT_TRUE(loaded) << plant.name << ": the read blocks";
    EXPECT_EQ(*loaded, std::nullopt) << plant.name;
  }
  // A link to a usable file is read through.
  zarn::testing::Sandbox dir{"shell"};
  std::ofstream(dir.path() / "real.json", std::ios::binary) << R"({"sharing_limit_bps": 2500000})";
  fs::create_symlink(dir.path() / "real.json", dir.path() / "settings.json");
  EXPECT_EQ(load_sharing_limit(dir.path() / "settings.json"), 2500000u);
}

TEST(OddFiles, ASaveNeverWritesThroughWhatStandsAtTheTemporaryPath) {
  // Things are planted at settings.json.tmp, the temporary path the save uses. The save must still
  // succeed, leave a regular settings.json that is not a link, remove whatever stood at the
  // temporary path, and neither change "victim" nor create "nowhere".
  for (const auto& plant : {link_to_file, dangling_link, fifo, link_to_fifo}) {
    zarn::testing::Sandbox dir{"shell"};
    const auto path = dir.path() / "settings.json";
    plant.make(dir.path() / "settings.json.tmp", dir.path());
    auto saved = within_bound<bool>([path] { return save_settings(Settings{2500000}, path).has_value(); });
    ASSERT_TRUE(saved) << plant.name << ": the save blocks";
    EXPECT_TRUE(*saved) << plant.name;
    // symlink_status is used so that a link left at the path would not pass as a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << plant.name;
    EXPECT_EQ(load_sharing_limit(path), 2500000u) << plant.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "settings.json.tmp"))) << plant.name;
    if (fs::exists(dir.path() / "victim")) {
      EXPECT_EQ(read(dir.path() / "victim"), "precious") << plant.name;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere")) << plant.name;
  }
}

TEST(OddFiles, AcceptingTheDisclosureReplacesWhatStandsAtTheMarker) {
  for (const auto& plant : {fifo, link_to_zero, link_to_file}) {
    zarn::testing::Sandbox dir{"shell"};
    // The marker path is derived from LOCALAPPDATA, so pointing that at the Sandbox keeps each
    // case's marker in its own folder.
    dir.set_env("LOCALAPPDATA", dir.path());
    const auto marker = zarn::shell::disclosure_marker_path();
    fs::create_directories(marker.parent_path());
    plant.make(marker, dir.path());
    // Accepting must replace the planted thing with a regular file holding "1", after which
    // disclosure_seen reports the disclosure as seen.
    auto accepted = within_bound<bool>([] { return zarn::shell::accept_disclosure().has_value(); });
    ASSERT_TRUE(accepted) << plant.name << ": accepting blocks";
    EXPECT_TRUE(*accepted) << plant.name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(marker))) << plant.name;
    EXPECT_EQ(read(marker), "1") << plant.name;
    if (fs::exists(dir.path() / "victim")) {
      EXPECT_EQ(read(dir.path() / "victim"), "precious") << plant.name;
    }
    EXPECT_TRUE(zarn::shell::disclosure_seen()) << plant.name;
  }
}

}  // namespace
