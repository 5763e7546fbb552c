// Login start: enabling, querying and disabling the registration for the
// user's logon (an XDG autostart file on Linux, the HKCU Run value under Wine
// on Windows).

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "desktop/facilities/autostart.hpp"
#include "support/files.hpp"
#include "support/sandbox.hpp"
#include "desktop/facilities_spawn.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include "desktop/facilities/desktop_entry.hpp"
#endif

namespace zarn::desktop {
namespace {

using zarn::testing::read_file;

// Turns the result of is_enabled into a plain answer. A failed query is reported as a test failure
// with the error's full text and counts as not enabled, so true only comes from a successful query
// that answered yes.
bool enabled(LoginStart& login) {
  auto got = login.is_enabled();
  EXPECT_TRUE(got) << got.error().full_text();
  return got && *got;
}

#ifdef _WIN32

const std::wstring kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Reads the REG_SZ value named Zarn under the user's Run key and returns nullopt when it is absent
// or can't be read. size is in bytes (2048 for the 1024-wchar_t buffer), as RegGetValueW takes it.
std::optional<std::wstring> run_value() {
  wchar_t buf[1024];
  DWORD size = sizeof buf;
  if (::RegGetValueW(HKEY_CURRENT_USER, kRun.c_str(), L"Zarn", RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buf);
}

// The first disable clears any value left by an earlier run, so the first query must say no. The
// last disable runs with nothing registered and must still succeed.
TEST(LoginStartWindows, EnableQueryDisableTheRunValue) {
  LoginStart login(L"C:\\Program Files\\Zarn\\zarn-app.exe");
  ASSERT_TRUE(login.disable());
  EXPECT_FALSE(enabled(login));

  ASSERT_TRUE(login.enable());
  // The executable path is quoted because it holds spaces, and --autostart follows it.
  EXPECT_EQ(run_value(), L"\"C:\\Program Files\\Zarn\\zarn-app.exe\" --autostart");
  EXPECT_TRUE(enabled(login));
  // Windows paths ignore case; another program's entry is not ours.
  LoginStart same_path(L"c:\\program files\\zarn\\ZARN-APP.EXE");
  EXPECT_TRUE(enabled(same_path));
  LoginStart elsewhere(L"D:\\Zarn\\zarn-app.exe");
  EXPECT_FALSE(enabled(elsewhere));

  ASSERT_TRUE(login.disable());
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_FALSE(enabled(login));
  EXPECT_TRUE(login.disable());
}

#else

// XDG_CONFIG_HOME points into the sandbox, so enable writes the entry at
// <sandbox>/config/autostart/ and file names that exact place.
struct LoginStartPosix : ::testing::Test {
  zarn::testing::Sandbox dir{"fac autostart"};
  std::filesystem::path file = dir.path() / "config" / "autostart" / "com.vantolquesmire.zarn.desktop";
  void SetUp() override { dir.set_env("XDG_CONFIG_HOME", (dir.path() / "config").string()); }
};

TEST_F(LoginStartPosix, EnableQueryDisableTheAutostartFile) {
  LoginStart login("/opt/Zarn App/zarn-app");
  EXPECT_FALSE(enabled(login));

  ASSERT_TRUE(login.enable());
  auto keys = xdg::read_entry(read_file(file));
  EXPECT_EQ(keys["Type"], "Application");
  // The path is quoted because of the space in "Zarn App".
  EXPECT_EQ(keys["Exec"], "\"/opt/Zarn App/zarn-app\" --autostart");
  EXPECT_TRUE(enabled(login));

  ASSERT_TRUE(login.disable());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(enabled(login));
  EXPECT_TRUE(login.disable());
}

TEST_F(LoginStartPosix, OnlyAnActiveEntryForThisExecutableCountsAsEnabled) {
  LoginStart login("/usr/bin/zarn-app");
  LoginStart elsewhere("/home/me/old/zarn-app");
  ASSERT_TRUE(elsewhere.enable());
  EXPECT_FALSE(enabled(login));
  ASSERT_TRUE(login.enable());  // replaces the other copy's entry
  EXPECT_TRUE(enabled(login));
  EXPECT_FALSE(enabled(elsewhere));

  // base is the entry that login.enable() wrote. Each variant below starts again from it, so only
  // one switch-off is present at a time.
  const std::string base = read_file(file);
  for (const char* off : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
    std::string text = base;
    // This is a starts-with check: rfind with position 0 only matches at the front.
    if (std::string(off).rfind("X-GNOME", 0) == 0) {
      // Swaps the enabled line for its =false form. 31 is the length of
      // "X-GNOME-Autostart-enabled=true\n" (30 characters plus the newline). The test relies on
      // enable having written that line; if find gave npos, std::string::replace would throw.
      text.replace(text.find("X-GNOME-Autostart-enabled=true\n"), 31, off);
    } else {
      text += off;
    }
    // Truncating rewrites the whole file with the variant, so what was written for one variant
    // never carries over to the next.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    EXPECT_FALSE(enabled(login)) << off;
  }
  // Without the launch argument it is not our registration either.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/zarn-app\"\n";
  EXPECT_FALSE(enabled(login));
}

// With XDG_CONFIG_HOME unset, the autostart folder is taken from HOME, so the file appears under
// <HOME>/.config/autostart.
TEST_F(LoginStartPosix, DefaultsToDotConfigInTheHomeFolder) {
  dir.set_env("XDG_CONFIG_HOME", std::nullopt);
  dir.set_env("HOME", dir.path().string());
  LoginStart login("/usr/bin/zarn-app");
  ASSERT_TRUE(login.enable());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".config/autostart/com.vantolquesmire.zarn.desktop"));
  EXPECT_TRUE(enabled(login));
}

#endif

}  // namespace
}  // namespace zarn::desktop
