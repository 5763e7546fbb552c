/*
 * Tests how the player, the folder opener and a program restart are started on POSIX, using shell
 * scripts placed on a sandboxed PATH. Each script records what it received (its arguments, two
 * environment variables or its open descriptors) in a file. The launched program runs on its own,
 * so the test polls for that file. The scripts write to a ".part" file and then move it into
 * place, so a reader finds either nothing or the whole record.
 */
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/environment.hpp"
#include "platform/process_posix.hpp"
#include "shell/launch.hpp"
#include "support/descriptors_posix.hpp"
#include "support/sandbox.hpp"

namespace {

// A stand-in program that writes its argument count and arguments, one per
// line, to `record`, and something to both output streams.
void fake_program(const std::filesystem::path& file, const std::filesystem::path& record) {
  // The record is written to ".part" and then renamed, because wait_read only checks that the file
  // exists. /bin/mv is given in full because PATH holds only the sandbox.
  std::ofstream(file) << "#!/bin/sh\n"
                         "echo out; echo err >&2\n"
                         "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '"
                      << record.string() << ".part'\n"
                      << "/bin/mv '" << record.string() << ".part' '" << record.string() << "'\n";
  // The owner's execute bit makes the script runnable from PATH.
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

// Polls for up to 500 × 10 ms; if the file still doesn't exist after that, the read yields an
// empty string.
std::string wait_read(const std::filesystem::path& p) {
  for (int i = 0; i < 500 && !std::filesystem::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Launch, PlayerGetsTheUrlAsOneArgument) {
  zarn::testing::Sandbox dir{"shell"};
  fake_program(dir.path() / "vlc", dir.path() / "vlc.args");
  dir.set_env("PATH", dir.path());
  // Spaces, quotes, "$", ";" and backticks all appear; a count of 1 and the exact text show the
  // URL reached the player as a single argument that no shell reinterpreted.
  const std::string url = "http://127.0.0.1:8080/a b/\"q\" 'x' $HOME;`id`";
  ASSERT_TRUE(zarn::shell::open_in_vlc(url));
  EXPECT_EQ(wait_read(dir.path() / "vlc.args"), "1\n" + url + "\n");
}

// What the program sets for its own web view stays with it; what the user
// set, even under the same name, reaches the started program.
TEST(Launch, StartedProgramsGetTheEnvironmentTheProgramWasStartedWith) {
  zarn::testing::Sandbox dir{"shell"};
  std::ofstream(dir.path() / "vlc") << "#!/bin/sh\n"
                                    << "echo \"${ZARN_TEST_OWN-unset} ${ZARN_TEST_USERS-unset}\" > '"
                                    << (dir.path() / "env.part").string() << "'\n"
                                    << "/bin/mv '" << (dir.path() / "env.part").string() << "' '"
                                    << (dir.path() / "env").string() << "'\n";
  std::filesystem::permissions(dir.path() / "vlc", std::filesystem::perms::owner_all);
  dir.set_env("PATH", dir.path());
  dir.set_env("ZARN_TEST_USERS", "users");
  // set_own_variable sets a name the user hadn't set, but leaves the user's value in place when
  // the name is taken, as the two getenv checks show.
  zarn::platform::set_own_variable("ZARN_TEST_OWN", "ours");
  zarn::platform::set_own_variable("ZARN_TEST_USERS", "ours");
  EXPECT_STREQ(std::getenv("ZARN_TEST_OWN"), "ours");
  EXPECT_STREQ(std::getenv("ZARN_TEST_USERS"), "users");
  ASSERT_TRUE(zarn::shell::open_in_vlc("http://127.0.0.1/x"));
  // The program receives the user's value and does not receive the variable that only the program
  // set.
  EXPECT_EQ(wait_read(dir.path() / "env"), "unset users\n");
  ::unsetenv("ZARN_TEST_OWN");
}

// The player and the folder opener get their standard streams and nothing
// else of ours.
TEST(Launch, StartedProgramsGetOnlyTheStandardStreams) {
  const std::vector<std::pair<std::string, std::function<bool()>>> launches = {
      {"vlc", [] { return bool(zarn::shell::open_in_vlc("http://127.0.0.1/x")); }},
      {"xdg-open", [] { return bool(zarn::shell::open_folder("/tmp")); }},
  };
  for (const auto& [program, launch] : launches) {
    zarn::testing::Sandbox dir{"shell"};
    zarn::testing::write_descriptor_spy(dir.path() / program, dir.path() / "spy.pid");
    // Unlike the other tests, the system folders stay on PATH after the sandbox.
    dir.set_env("PATH", dir.path().string() + ":/usr/bin:/bin");
    // This descriptor is held open while the program launches, and the spy must not see it among
    // its own.
    zarn::testing::InheritableDescriptor ours;
    ASSERT_TRUE(launch()) << program;
    EXPECT_EQ(zarn::testing::spied_descriptors(dir.path() / "spy.pid"), (std::vector<int>{0, 1, 2})) << program;
  }
}

// A restart replaces the program in place: the new one keeps no other
// descriptor of the old.
TEST(Launch, ARestartedProgramGetsOnlyTheStandardStreams) {
  zarn::testing::Sandbox dir{"shell"};
  zarn::testing::write_descriptor_spy(dir.path() / "spy", dir.path() / "spy.pid");
  zarn::testing::InheritableDescriptor ours;
  // Forking means replace_program replaces the child rather than the test process; _exit(127) runs
  // only if the replacement returns.
  const pid_t child = ::fork();
  if (child == 0) {
    zarn::platform::replace_program((dir.path() / "spy").string(), {"spy"});
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  EXPECT_EQ(zarn::testing::spied_descriptors(dir.path() / "spy.pid"), (std::vector<int>{0, 1, 2}));
  int status = 0;
  ::waitpid(child, &status, 0);
  // The spy must have run and exited with 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Launch, NoPlayerGivesTheFixedText) {
  zarn::testing::Sandbox dir{"shell"};
  dir.set_env("PATH", dir.path());
  auto r = zarn::shell::open_in_vlc("http://127.0.0.1/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "VLC isn't installed. Copy the link to use another player.");
  // Present but not executable: the same text.
  std::ofstream(dir.path() / "vlc") << "#!/bin/sh\n";
  // Read permission only, with no execute bit, gives the same outcome as having no player at all.
  std::filesystem::permissions(dir.path() / "vlc", std::filesystem::perms::owner_read);
  r = zarn::shell::open_in_vlc("http://127.0.0.1/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "VLC isn't installed. Copy the link to use another player.");
}

TEST(Launch, FolderOpensWithItsPathAsOneArgument) {
  zarn::testing::Sandbox dir{"shell"};
  fake_program(dir.path() / "xdg-open", dir.path() / "open.args");
  dir.set_env("PATH", dir.path());
  // The folder is never created; the path is passed on as given, space included, as a single
  // argument.
  const auto folder = dir.path() / "with space" / "diag";
  ASSERT_TRUE(zarn::shell::open_folder(folder));
  EXPECT_EQ(wait_read(dir.path() / "open.args"), "1\n" + folder.string() + "\n");
}

TEST(Launch, FolderOpenerMissingGivesTheSystemText) {
  zarn::testing::Sandbox dir{"shell"};
  dir.set_env("PATH", dir.path());
  auto r = zarn::shell::open_folder(dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Couldn't open the folder: ", 0), 0u) << r.error();
  // With no opener on PATH, the launch fails with errno 2, ENOENT.
  EXPECT_NE(r.error().find("(os error 2)"), std::string::npos) << r.error();
}

TEST(Launch, AnOpenerThatFailsAtOnceStillCounts) {
  zarn::testing::Sandbox dir{"shell"};
  std::ofstream(dir.path() / "xdg-open") << "#!/bin/sh\nexit 3\n";
  std::filesystem::permissions(dir.path() / "xdg-open", std::filesystem::perms::owner_all);
  dir.set_env("PATH", dir.path());
  // Only starting the opener counts; its exit status of 3 is not reported as a failure.
  EXPECT_TRUE(zarn::shell::open_folder(dir.path()));
}

}  // namespace
