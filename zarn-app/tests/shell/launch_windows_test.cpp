/*
 * Tests, on Windows, how the shell finds the VLC player under the program-files folders, how it
 * quotes a command line, and how it launches the player. The test binary is its own player: a copy
 * of it named vlc.exe or explorer.exe, started by open_in_vlc, is caught by the static initializer
 * `recorder` before any test runs. That copy writes its argument count, its arguments and a handle
 * probe result to the file named by ZARN_RECORD_ARGS. The tests point ProgramW6432, ProgramFiles
 * and ProgramFiles(x86) at Sandbox folders, start a launch, and poll that file with wait_read.
 */
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdint>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "platform/executable.hpp"
#include "platform/process_windows.hpp"
#include "shell/launch.hpp"
#include "support/sandbox.hpp"
#include "zarn/control/wide.hpp"

namespace {

// When this binary runs as a copy named vlc.exe or explorer.exe, it is the
// stand-in program: it writes its arguments, one per line, to the file that
// ZARN_RECORD_ARGS names, and ends before any test runs.
const bool recorder = [] {
  // Only the exact file name decides the role, and the comparison is case-sensitive. Any other
  // name means a normal test run, so the initializer yields false and the tests go on.
  const std::wstring name = zarn::platform::current_executable().value().filename().wstring();
  if (name != L"vlc.exe" && name != L"explorer.exe") return false;
  wchar_t out[MAX_PATH];
  // Without the variable there is nowhere to record, so the copy exits with code 3. The waiting
  // test then finds no file and reads an empty string.
  if (GetEnvironmentVariableW(L"ZARN_RECORD_ARGS", out, MAX_PATH) == 0) ExitProcess(3);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  // The first line counts only the arguments after the program name. For example, one URL gives
  // "1\n" followed by the URL and a newline.
  std::string text = std::to_string(argc - 1) + "\n";
  // Each argument is converted to UTF-8, so the tests can compare it with plain std::string URLs.
  for (int i = 1; i < argc; ++i) text += zarn::control::to_utf8(argv[i]) + "\n";
  // Whether a handle the test holds open (a file of 12345 bytes) reached us.
  wchar_t probe[32];
  if (GetEnvironmentVariableW(L"ZARN_PROBE_HANDLE", probe, 32) != 0) {
    // The test writes the handle value in decimal with std::to_wstring, and it is parsed back here
    // and cast to a HANDLE.
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(probe, nullptr, 10)));
    DWORD flags = 0;
    LARGE_INTEGER size{};
    // The probe counts as inherited only if the value is a valid handle in this process, refers to
    // a disk file, and that file is exactly 12345 bytes long. An unrelated handle that happens to
    // have the same number is not taken for the test's file unless it matches all three.
    const bool inherited = GetHandleInformation(h, &flags) && GetFileType(h) == FILE_TYPE_DISK &&
                           GetFileSizeEx(h, &size) && size.QuadPart == 12345;
    text += inherited ? "inherited\n" : "not inherited\n";
  }
  // The record is written under a ".part" name first and then renamed. wait_read waits only for
  // the final name, so it never reads a half-written file.
  const std::wstring part = std::wstring(out) + L".part";
  std::ofstream(std::filesystem::path(part), std::ios::binary) << text;
  MoveFileW(part.c_str(), out);
  // Ends the copy with code 0 before gtest starts, so no test runs inside the launched player.
  ExitProcess(0);
}();

// Builds the install layout under a program-files base; for example, base "x86" gives
// x86/VideoLAN/VLC/vlc.exe.
std::filesystem::path vlc_under(const std::filesystem::path& base) { return base / "VideoLAN" / "VLC" / "vlc.exe"; }

// Creates any missing parent folders and then a one-byte file. Only the existence of a regular
// file matters, not its content.
void make_file(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(LaunchWindows, ProgramFilesAreSearchedInOrder) {
  struct Case {
    const char* what;
    // Each array is indexed by base: 0 is ProgramW6432, 1 is ProgramFiles, 2 is ProgramFiles(x86).
    // `file` puts vlc.exe there as a file, `folder` puts a folder named vlc.exe there, and `set`
    // points that variable at the base.
    bool file[3];
    bool folder[3];
    bool set[3];
    int want;  // index of the folder whose player is found, -1: none
  };
  // In "a folder named vlc.exe is skipped", base 0 holds a folder at the player path and base 1 a
  // real file, so find_vlc must pass over index 0 and return index 1. In "unset variables", all
  // three files exist but only ProgramFiles(x86) is set, so the answer is index 2.
  const Case cases[] = {
      {"all three: ProgramW6432", {true, true, true}, {}, {true, true, true}, 0},
      {"ProgramW6432 and (x86): ProgramW6432", {true, false, true}, {}, {true, true, true}, 0},
      {"only (x86): third try", {false, false, true}, {}, {true, true, true}, 2},
      {"a folder named vlc.exe is skipped", {false, true, false}, {true, false, false}, {true, true, true}, 1},
      {"unset variables are passed over", {true, true, true}, {}, {false, false, true}, 2},
      {"nothing installed", {}, {}, {true, true, true}, -1},
      {"nothing set", {true, true, true}, {}, {false, false, false}, -1},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh Sandbox, so no files or variables carry over from an earlier case.
    zarn::testing::Sandbox dir{"shell"};
    // All three base folders are created even when unset or empty, so cases differ only in the
    // planted files and the variables.
    std::filesystem::path base[3] = {dir.path() / "w6432", dir.path() / "pf", dir.path() / "x86"};
    for (int i = 0; i < 3; ++i) {
      std::filesystem::create_directories(base[i]);
      if (c.file[i]) make_file(vlc_under(base[i]));
      if (c.folder[i]) std::filesystem::create_directories(vlc_under(base[i]) / "inside");
    }
    dir.set_env("ProgramW6432", c.set[0] ? std::optional(base[0]) : std::nullopt);
    dir.set_env("ProgramFiles", c.set[1] ? std::optional(base[1]) : std::nullopt);
    dir.set_env("ProgramFiles(x86)", c.set[2] ? std::optional(base[2]) : std::nullopt);
    auto found = zarn::shell::find_vlc();
    if (c.want < 0) {
      EXPECT_EQ(found, std::nullopt) << c.what;
    } else {
      // ASSERT ends the whole test on a miss, so *found is never read while empty.
      ASSERT_TRUE(found) << c.what;
      EXPECT_EQ(*found, vlc_under(base[c.want])) << c.what;
    }
  }
}

// A round-trip test: quote_command_line joins a program path that contains a blank with one
// argument, and CommandLineToArgvW must split the line back into exactly those two strings. The
// arguments cover the empty string, quotes inside and around, trailing backslashes, backslash runs
// before a quote, a tab, and a URL with blanks and quotes.
TEST(LaunchWindows, CommandLinesSplitBackIntoTheSameArguments) {
  const std::vector<std::wstring> args = {
      L"plain", L"with space", L"", L"quote\"inside", L"\"quoted\"", L"trailing\\", L"back\\\\slashes\\\"q",
      L"C:\\Program Files\\x\\", L"tab\there", L"http://127.0.0.1:8080/stream/a b?x=\"1\"&y='2'"};
  for (const auto& arg : args) {
    const std::wstring line = zarn::platform::quote_command_line(L"C:\\Program Files\\VideoLAN\\VLC\\vlc.exe", {arg});
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
    // argc of 2 shows that the argument neither vanished (as the empty one could) nor split at a
    // blank or tab.
    ASSERT_EQ(argc, 2) << zarn::control::to_utf8(line);
    EXPECT_EQ(std::wstring(argv[0]), L"C:\\Program Files\\VideoLAN\\VLC\\vlc.exe");
    EXPECT_EQ(std::wstring(argv[1]), arg) << zarn::control::to_utf8(line);
    // CommandLineToArgvW allocates the array, and LocalFree releases it.
    LocalFree(argv);
  }
}

std::string wait_read(const std::filesystem::path& p) {
  // Polls every 10 ms up to 2000 times, about 20 seconds. If the file never appears, the read
  // below yields an empty string, so the caller's comparison fails instead of hanging.
  for (int i = 0; i < 2000 && !std::filesystem::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ProgramW6432 is unset and ProgramFiles points at a folder with no player, so the launch must
// fall through to the copy under the x86 base.
TEST(LaunchWindows, ThePlayerFoundGetsTheUrlAsOneArgument) {
  zarn::testing::Sandbox dir{"shell"};
  const auto self = zarn::platform::current_executable().value();
  std::filesystem::create_directories(vlc_under(dir.path() / "x86").parent_path());
  std::filesystem::copy_file(self, vlc_under(dir.path() / "x86"));
  dir.set_env("ProgramW6432", std::nullopt);
  dir.set_env("ProgramFiles", dir.path() / "empty");
  dir.set_env("ProgramFiles(x86)", dir.path() / "x86");
  const auto record = dir.path() / "args.txt";
  dir.set_env("ZARN_RECORD_ARGS", record);

  // The URL holds a blank, quotes, a backslash before a quote and a trailing backslash, the places
  // where backslashes change meaning on a Windows command line. The expected "1\n" shows it
  // arrived as exactly one argument.
  const std::string url = "http://127.0.0.1:8080/stream/a b?x=\"1\"\\\"&y='2'\\";
  ASSERT_TRUE(zarn::shell::open_in_vlc(url));
  // The player runs on its own, so the record file is polled rather than read at once.
  EXPECT_EQ(wait_read(record), "1\n" + url + "\n");
}

TEST(LaunchWindows, ThePlayerInheritsNoneOfOurHandles) {
  zarn::testing::Sandbox dir{"shell"};
  const auto self = zarn::platform::current_executable().value();
  std::filesystem::create_directories(vlc_under(dir.path() / "pf").parent_path());
  std::filesystem::copy_file(self, vlc_under(dir.path() / "pf"));
  dir.set_env("ProgramW6432", dir.path() / "pf");
  const auto record = dir.path() / "args.txt";
  dir.set_env("ZARN_RECORD_ARGS", record);

  // An inheritable handle of ours, as a launch at the same moment would hold.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE file = CreateFileW((dir.path() / "held.log").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &sa,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The 12345 bytes match the size the recorder checks for.
  const std::string bytes(12345, 'x');
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  // Passes the handle's numeric value in decimal for the recorder to parse with wcstoull.
  dir.set_env("ZARN_PROBE_HANDLE", std::to_wstring(reinterpret_cast<std::uintptr_t>(file)));

  ASSERT_TRUE(zarn::shell::open_in_vlc("http://127.0.0.1/x"));
  EXPECT_EQ(wait_read(record), "1\nhttp://127.0.0.1/x\nnot inherited\n");
  // The handle is closed only after the player has reported, so it stays open for the whole
  // launch.
  CloseHandle(file);
}

// With all three variables unset and PATH narrowed to the empty Sandbox folder, no player is
// found, and open_in_vlc fails with a fixed user-facing sentence.
TEST(LaunchWindows, NoPlayerAnywhereGivesTheFixedText) {
  zarn::testing::Sandbox dir{"shell"};
  dir.set_env("ProgramW6432", std::nullopt);
  dir.set_env("ProgramFiles", std::nullopt);
  dir.set_env("ProgramFiles(x86)", std::nullopt);
  dir.set_env("PATH", dir.path());
  auto r = zarn::shell::open_in_vlc("http://127.0.0.1/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "VLC isn't installed. Copy the link to use another player.");
}

}  // namespace
