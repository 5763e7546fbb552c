// Launching the engine file and the supervisor's two files, with real
// processes and real folders.

#include "engine/launch.hpp"
#include "engine/remembered.hpp"
#include "support/files.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "zarn/control/folders.hpp"

#ifndef _WIN32
#include <unistd.h>

#include "support/descriptors_posix.hpp"
#else
#include <process.h>
#endif

namespace fs = std::filesystem;
using namespace zarn::engine;
using zarn::testing::read_file;

namespace {

struct Launch : ::testing::Test {
  zarn::testing::Sandbox sandbox{"launch-test"};
  const fs::path& home = sandbox.path();
  Launch() {
    // Nested and missing: the launch creates it with its parents.
    sandbox.set_env("LOCALAPPDATA", home / "a" / "b");
    // The engine ends by itself shortly.
    sandbox.set_env("ZARN_TEST_SCENARIO", R"({"exit_after_ms": 1500})");
  }
};

// Waits, generously, for a launched engine to end by itself.
bool ended(const EngineProcess& engine) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (engine.running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !engine.running();
}

}  // namespace

TEST_F(Launch, StartsTheEngineBesideUsWithItsLogTruncated) {
  auto engine = engine_path();
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->filename(), engine_file_name());
  EXPECT_TRUE(fs::equivalent(*engine, fs::path(ZARN_BIN_DIR) / engine_file_name()));

  const auto dir = zarn::control::data_dir();
  ASSERT_FALSE(fs::exists(dir));
  auto first = spawn_daemon();
  ASSERT_TRUE(first) << "first launch";
  EXPECT_TRUE(first->running());
  ASSERT_TRUE(fs::is_directory(dir));
  // The engine's standard error reaches daemon.log.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (read_file(dir / "daemon.log").find("test-engine:") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(read_file(dir / "daemon.log").find("test-engine:"), std::string::npos);

  // A later launch empties what an earlier one left: the log is truncated
  // before the launch returns.
  EXPECT_TRUE(ended(*first)) << "the engine ends after its 1500 ms";
  { std::ofstream(dir / "daemon.log", std::ios::binary | std::ios::app) << "LEFT FROM BEFORE\n"; }
  sandbox.set_env("ZARN_TEST_SCENARIO", R"({"serve_delay_ms": 60000, "exit_after_ms": 1500})");
  auto second = spawn_daemon_at(*engine);
  ASSERT_TRUE(second) << "second launch";
  EXPECT_EQ(read_file(dir / "daemon.log").find("LEFT FROM BEFORE"), std::string::npos);
  EXPECT_TRUE(ended(*second));
}

#ifndef _WIN32
TEST_F(Launch, TheEngineGetsOnlyTheStandardStreams) {
  const auto engine = home / "spy";
  zarn::testing::write_descriptor_spy(engine, home / "spy.pid");
  zarn::testing::InheritableDescriptor ours;
  ASSERT_TRUE(spawn_daemon_at(engine));
  EXPECT_EQ(zarn::testing::spied_descriptors(home / "spy.pid"), (std::vector<int>{0, 1, 2}));
}
#endif

TEST_F(Launch, AMissingEngineFileNamesThePathAndTheSystemMessage) {
  const auto missing = home / engine_file_name();
  auto r = spawn_daemon_at(missing);
  ASSERT_FALSE(r);
  // ENOENT and ERROR_FILE_NOT_FOUND are both 2.
  const auto os = zarn::Error::os(2).message();
  EXPECT_EQ(r.error().full_text(), "starting " + path_text(missing) + ": " + os);
  EXPECT_NE(os.find(" (os error 2)"), std::string::npos);
  EXPECT_EQ(r.error().cause(), nullptr);
}

TEST_F(Launch, AFolderThatCannotBeMadeGivesTheSystemsMessageAndCode) {
  // The data folder would have to go inside a regular file.
  { std::ofstream(home / "file") << "x"; }
  sandbox.set_env("LOCALAPPDATA", home / "file" / "sub");
  auto r = spawn_daemon_at(home / engine_file_name());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().cause(), nullptr);
  // The system's message, then " (os error N)" with the system's own code.
  const std::string text = r.error().full_text();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, std::regex(R"((\S.*\S) \(os error ([0-9]+)\))"))) << text;
  EXPECT_EQ(m[1].str().find("error"), std::string::npos) << text;
  EXPECT_EQ(text, zarn::Error::os(std::stoi(m[2].str())).message());
}

TEST_F(Launch, ErrorLogIsWrittenWithoutLineEndOnlyWhenTheFolderExists) {
  const auto dir = zarn::control::data_dir();
  write_error_log("the background engine did not start");
  EXPECT_FALSE(fs::exists(dir));

  fs::create_directories(dir);
  write_error_log("a much longer first text that the next one replaces");
  write_error_log("the background engine did not start");
  EXPECT_EQ(read_file(dir / "engine-error.log"), "the background engine did not start");
}

// Polls `done` until it holds, up to a generous deadline.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST_F(Launch, AProcessIsFoundAgainByItsIdentityAndOnlyByIt) {
  sandbox.set_env("ZARN_TEST_SCENARIO", R"({"serve": false, "exit_after_ms": 30000})");
  auto started = spawn_daemon();
  ASSERT_TRUE(started);
  ASSERT_TRUE(started->identity());
  const auto identity = *started->identity();
  EXPECT_EQ(identity.pid, started->pid());
  EXPECT_FALSE(identity.started.empty());

  auto found = find_process(identity);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->running());
  EXPECT_EQ(found->identity(), identity);
  // The same id with another start is another process that got the id.
  for (const auto& other : {identity.started + "0", std::string("0"), std::string()})
    EXPECT_FALSE(find_process({identity.pid, other})) << other;

  // Ended through what was found; then nothing has that identity.
  ASSERT_TRUE(found->end());
  EXPECT_TRUE(eventually([&] { return !found->running() && !started->running(); }));
  EXPECT_FALSE(find_process(identity));
}

TEST(EngineRecord, ReadsBackWhatIsWrittenAndNothingElse) {
  const ProcessIdentity identity{4242, "0f4e-11:98765"};
  EXPECT_EQ(engine_record_text(identity), "4242 0f4e-11:98765\n");
  EXPECT_EQ(parse_engine_record(engine_record_text(identity)), identity);
  for (const char* text : {"", "\n", "4242", "4242 ", " 0f4e", "x42 0f4e", "-1 0f4e", "4242 0f 4e",
                           "4242 0f4e\n\n", "99999999999999999999999 0f4e"})
    EXPECT_FALSE(parse_engine_record(text)) << text;
}

#ifdef _WIN32
TEST(PathText, AnUnpairedSurrogateBecomesItsThreeBytes) {
  const fs::path p(std::wstring(L"C:\\Apps\\a") + wchar_t(0xD800) + L"b");
  EXPECT_EQ(path_text(p), "C:\\Apps\\a\xED\xA0\x80" "b");
}
#endif
