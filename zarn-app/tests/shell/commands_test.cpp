// The page's commands that need no engine, against real files in a fresh
// data folder.

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "zarn/control/folders.hpp"
#include "shell/state.hpp"

namespace {

using json = nlohmann::ordered_json;
using zarn::testing::call;
using zarn::testing::FakeApp;

class Commands : public ::testing::Test {
 protected:
  // This runs after the members are built, so the sandbox already exists. Pointing LOCALAPPDATA at
  // it puts the data folder the commands use inside the sandbox, which
  // OpenDiagnosticsFailsWhenTheFolderCannotBeMade depends on.
  Commands() { dir.set_env("LOCALAPPDATA", dir.path()); }

  zarn::testing::Sandbox dir{"shell"};
  FakeApp app;
  zarn::shell::ShellState state;

  // Evaluated on each call rather than stored, so it always follows the environment set in the
  // constructor.
  std::filesystem::path diag() { return zarn::control::diag_dir(); }
};

// Reads the whole file with its bytes unchanged; a missing file fails to open and yields an empty
// string, which the polling loop in OpenDiagnosticsCreatesTheFolderAndOpensIt relies on.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each name differs from a real command only in case, spacing, spelling or word, or is empty; none
// may be handled, so call returns at once without waiting for an answer.
TEST_F(Commands, OnlyExactNamesAreHandled) {
  for (const char* name : {"Quit", "quit ", " quit", "QUIT", "take_ticket ", "takeTicket", "", "quit_app", "check_update"}) {
    auto a = call(app, state, name);
    EXPECT_FALSE(a.handled) << "'" << name << "'";
    EXPECT_FALSE(a.answered) << "'" << name << "'";
  }
  // No exit code shows that none of the near-misses of "quit" reached the quit path.
  EXPECT_EQ(app.exit_code, std::nullopt);
}

TEST_F(Commands, DisclosureMarker) {
  // Nothing there: false, and nothing is created.
  EXPECT_EQ(call(app, state, "disclosure_seen").value, false);
  EXPECT_FALSE(std::filesystem::exists(diag()));

  auto a = call(app, state, "accept_disclosure");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, nullptr);
  // Accepting writes exactly "1", with no newline.
  EXPECT_EQ(read(diag() / "seen-disclosure"), "1");
  EXPECT_EQ(call(app, state, "disclosure_seen").value, true);
  // Written again when it already exists.
  std::ofstream(diag() / "seen-disclosure") << "something else";
  EXPECT_TRUE(call(app, state, "accept_disclosure").ok);
  EXPECT_EQ(read(diag() / "seen-disclosure"), "1");

  // A folder in its place counts as seen; accepting then fails with the
  // file error's own text.
  std::filesystem::remove(diag() / "seen-disclosure");
  // A directory with the marker's name counts as seen, because only existence is checked, but
  // writing over it fails.
  std::filesystem::create_directories(diag() / "seen-disclosure");
  EXPECT_EQ(call(app, state, "disclosure_seen").value, true);
  a = call(app, state, "accept_disclosure");
  EXPECT_FALSE(a.ok);
  ASSERT_TRUE(a.value.is_string());
  EXPECT_NE(a.value.get<std::string>().find("(os error "), std::string::npos) << a.value;
  // The answer is the file error's own text; unlike open_diagnostics, no "Couldn't ..." prefix is
  // added.
  EXPECT_EQ(a.value.get<std::string>().find("Couldn"), std::string::npos) << a.value;
}

TEST_F(Commands, AcceptDisclosureFailsWhenTheFolderCannotBeMade) {
  std::filesystem::create_directories(zarn::control::data_dir());
  // The data folder exists, but a regular file sits where the diagnostics folder would go, so
  // creating that folder fails and no marker can exist beneath it.
  std::ofstream(diag()) << "a file where the folder goes";
  auto a = call(app, state, "accept_disclosure");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.value.get<std::string>().find("(os error "), std::string::npos) << a.value;
  EXPECT_EQ(call(app, state, "disclosure_seen").value, false);
}

// A ticket put in the panel is handed out by the first take_ticket and then cleared; before any
// put, and after the take, the answer is null.
TEST_F(Commands, TakeTicketTakesItOnce) {
  EXPECT_EQ(call(app, state, "take_ticket").value, nullptr);
  state.panel.put_ticket("zarn1abc");
  auto a = call(app, state, "take_ticket");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, "zarn1abc");
  EXPECT_EQ(call(app, state, "take_ticket").value, nullptr);
}

TEST_F(Commands, CopyLink) {
  // The extra key is ignored, and the URL, space included, must reach the clipboard verbatim.
  auto a = call(app, state, "copy_link", {{"url", "http://127.0.0.1:1/stream/a b"}, {"extra", 1}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, nullptr);
  EXPECT_EQ(app.clipboard_.texts, (std::vector<std::string>{"http://127.0.0.1:1/stream/a b"}));
  EXPECT_TRUE(call(app, state, "copy_link", {{"url", ""}}).ok);  // an empty string is passed on

  // A clipboard failure is answered with the clipboard's own text, unchanged.
  app.clipboard_.failure = "the clipboard is busy";
  a = call(app, state, "copy_link", {{"url", "x"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "the clipboard is busy");
}

// No engine is registered here, yet each answer is about the argument, so arguments are checked
// before the engine is looked up. Fractional, negative, string, boolean and float-written limits
// all count as argument errors, while the very large positive numbers in
// SharingLimitIsSavedBeforeItIsApplied get the range text instead.
TEST_F(Commands, ArgumentErrorsNameTheKeyAndTheCommand) {
  struct Case {
    const char* command;
    json args;
    const char* key;
  };
  const Case cases[] = {
      {"copy_link", json::object(), "url"},
      {"copy_link", {{"url", nullptr}}, "url"},
      {"copy_link", {{"url", 5}}, "url"},
      {"open_player", {{"URL", "x"}}, "url"},
      {"open_player", {{"url", json::array({"x"})}}, "url"},
      {"set_sharing_limit", {{"limit", 1.5}}, "limit"},
      {"set_sharing_limit", {{"limit", -1}}, "limit"},
      {"set_sharing_limit", {{"limit", "123"}}, "limit"},
      {"set_sharing_limit", {{"limit", 2.5e6}}, "limit"},
      {"set_sharing_limit", {{"limit", true}}, "limit"},
      {"set_sharing_limit", {{"limit", json::parse("-18446744073709551616")}}, "limit"},
      {"set_sharing_limit", {{"limit", json::parse("-1e+21")}}, "limit"},
      {"set_sharing_limit", {{"limit", "1e+21"}}, "limit"},
      {"play", json::object(), "ticket"},
      {"play", {{"ticket", 1}}, "ticket"},
      {"stop", {{"stream", nullptr}}, "stream"},
  };
  for (const auto& c : cases) {
    auto a = call(app, state, c.command, c.args);
    ASSERT_TRUE(a.answered) << c.command << " " << c.args;
    EXPECT_FALSE(a.ok) << c.command << " " << c.args;
    ASSERT_TRUE(a.value.is_string());
    const auto text = a.value.get<std::string>();
    // The message must name the key and the command, each in backticks.
    EXPECT_NE(text.find(std::string("`") + c.key + "`"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("`") + c.command + "`"), std::string::npos) << text;
  }
  EXPECT_TRUE(app.clipboard_.texts.empty());
  // A data folder that doesn't exist shows that no failed call saved settings.
  EXPECT_FALSE(std::filesystem::exists(zarn::control::data_dir()));  // nothing saved
}

TEST_F(Commands, WithoutARegisteredEngineTheBridgeAnswers) {
  for (const char* name : {"sharing_limit", "snapshot", "play", "stop", "set_sharing_limit"}) {
    // Every argument is well formed. A limit of 0 would fail the range check, yet the answer is
    // about the engine, so the engine check comes first here and nothing is saved.
    json args = {{"ticket", "zarn1"}, {"stream", "s"}, {"limit", 0}};
    auto a = call(app, state, name, args);
    ASSERT_TRUE(a.answered) << name;
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.value.get<std::string>().find(std::string("`") + name + "`"), std::string::npos) << a.value;
    EXPECT_NE(a.value.get<std::string>().find("engine"), std::string::npos) << a.value;
  }
  EXPECT_FALSE(std::filesystem::exists(zarn::control::data_dir()));
}

// update_available stays null until a version is stored in state.updates; with nothing stored,
// install_update fails with the fixed text.
TEST_F(Commands, UpdateAvailableAndNothingToInstall) {
  EXPECT_EQ(call(app, state, "update_available").value, nullptr);
  auto a = call(app, state, "install_update");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "There's no update to install.");
  state.updates.store({"0.2.0"});
  a = call(app, state, "update_available");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, "0.2.0");
}

TEST_F(Commands, OpenPlayerWithoutVlc) {
  zarn::testing::Sandbox empty{"shell"};
  // Every place this test steers the VLC search to is an empty folder, so no player can be found
  // there.
  for (const char* name : {"PATH", "ProgramW6432", "ProgramFiles", "ProgramFiles(x86)"}) empty.set_env(name, empty.path());
  auto a = call(app, state, "open_player", {{"url", "http://127.0.0.1/x"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "VLC isn't installed. Copy the link to use another player.");
}

#ifndef _WIN32
TEST_F(Commands, OpenDiagnosticsCreatesTheFolderAndOpensIt) {
  zarn::testing::Sandbox bin{"shell"};
  const auto record = bin.path() / "args";
  // A script named xdg-open writes its first argument to the record file, and PATH is made to hold
  // only this folder so that this script is the one run.
  std::ofstream(bin.path() / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record.string() << "'\n";
  std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
  bin.set_env("PATH", bin.path());

  auto a = call(app, state, "open_diagnostics");
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(diag()));
  // The opener runs on its own, so the test polls up to 500 times at 10 ms for the record to fill.
  for (int i = 0; i < 500 && read(record).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read(record), diag().string());

  // With the opener gone, the launch itself fails and the answer carries the fixed prefix.
  std::filesystem::remove(bin.path() / "xdg-open");
  a = call(app, state, "open_diagnostics");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value.get<std::string>().rfind("Couldn't open the folder: ", 0), 0u) << a.value;
}
#endif

TEST_F(Commands, OpenDiagnosticsFailsWhenTheFolderCannotBeMade) {
  // A regular file where the data folder goes blocks creating the diagnostics folder beneath it;
  // the answer carries both the prefix and the OS error text.
  std::ofstream(dir.path() / "com.vantolquesmire.zarn") << "a file where the data folder goes";
  auto a = call(app, state, "open_diagnostics");
  EXPECT_FALSE(a.ok);
  const auto text = a.value.get<std::string>();
  EXPECT_EQ(text.rfind("Couldn't open the folder: ", 0), 0u) << text;
  EXPECT_NE(text.find("(os error "), std::string::npos) << text;
}

}  // namespace
