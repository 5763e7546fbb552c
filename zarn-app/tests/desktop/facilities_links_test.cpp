// URL-scheme links: which arguments count as links, the new-URL notification,
// and the scheme's registration for the user (files in temporary XDG folders
// on Linux, registry values under Wine on Windows).

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "desktop/facilities/deep_link.hpp"
#include "support/files.hpp"
#include "support/sandbox.hpp"
#include "desktop/facilities_spawn.hpp"

#ifdef _WIN32
#include <windows.h>

#include "zarn/control/wide.hpp"
#else
#include "desktop/facilities/desktop_entry.hpp"
#include "support/descriptors_posix.hpp"
#endif

namespace zarn::desktop {
namespace {

using zarn::testing::read_file;

// Each case is either one URL that is announced and returned, or none. The table shows a link only
// when exactly one argument follows the path and it starts with the zarn: scheme in any case, with
// no blank. The scheme is lowercased in the result, and any extra argument such as --autostart
// cancels the link.
TEST(DeepLink, ASecondLaunchIsALinkOnlyWithOneZarnUrlAfterThePath) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> url;
  };
  const std::vector<Case> cases = {
      {{"zarn", "zarn://play/zarn1abc/"}, "zarn://play/zarn1abc/"},
      {{"zarn", "zarn:opaque"}, "zarn:opaque"},
      {{"zarn", "ZaRn://play/zarn1abc"}, "zarn://play/zarn1abc"},  // schemes ignore case
      {{"zarn", "zarn://play/zarn1\xc3\xa9"}, "zarn://play/zarn1\xc3\xa9"},
      {{"zarn"}, std::nullopt},
      {{}, std::nullopt},
      {{"zarn", "zarn://play/zarn1abc", "--autostart"}, std::nullopt},
      {{"zarn", "--autostart", "zarn://play/zarn1abc"}, std::nullopt},
      {{"zarn", "--autostart"}, std::nullopt},
      {{"zarn", "https://example.com/zarn1abc"}, std::nullopt},
      {{"zarn", "zarnx://play/zarn1abc"}, std::nullopt},
      {{"zarn", "zarn"}, std::nullopt},
      {{"zarn", "zarn://play/zarn1 abc"}, std::nullopt},  // a URL holds no blanks
      {{"zarn", "C:\\Users\\me\\zarn1abc"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new service for every case, so a link pending from one case can't be delivered in another.
    DeepLinkService links("zarn", {"zarn"});
    std::vector<std::vector<std::string>> seen;
    links.on_open_url([&](const std::vector<std::string>& urls) { seen.push_back(urls); });
    const auto announced = links.handle_cli_arguments(c.args);
    std::vector<std::string> expected;
    if (c.url) expected.push_back(*c.url);
    const std::string what = ::testing::PrintToString(c.args);
    // Announced once, and what it gives is what it announced.
    EXPECT_EQ(seen, std::vector<std::vector<std::string>>(c.url ? 1 : 0, expected)) << what;
    EXPECT_EQ(announced, expected) << what;
  }
}

TEST(DeepLink, LaunchUrlsAreTheZarnUrlsAmongTheArgumentsAfterThePath) {
  DeepLinkService links("zarn", {"zarn://not-the-path", "--autostart", "zarn://a", "http://b", "ZARN://c"});
  auto urls = links.launch_urls();
  ASSERT_TRUE(urls);
  EXPECT_EQ(*urls, std::optional<std::vector<std::string>>({"zarn://a", "zarn://c"}));

  DeepLinkService none("zarn", {"/usr/bin/zarn", "--autostart"});
  ASSERT_TRUE(none.launch_urls());
  // When there are no links the inner optional is nullopt, not an empty list.
  EXPECT_EQ(*none.launch_urls(), std::nullopt);
}

// A link handled before on_open_url is held back and delivered on subscription, ahead of later
// links, so order is kept.
TEST(DeepLink, ALinkThatArrivesBeforeTheSubscriptionWaitsForIt) {
  DeepLinkService links("zarn", {"zarn"});
  links.handle_cli_arguments({"zarn", "zarn://play/zarn1early"});
  std::vector<std::vector<std::string>> seen;
  links.on_open_url([&](const std::vector<std::string>& urls) { seen.push_back(urls); });
  links.handle_cli_arguments({"zarn", "zarn://play/zarn1late"});
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"zarn://play/zarn1early"}, {"zarn://play/zarn1late"}}));
}

#ifdef _WIN32

// Reads a REG_SZ under HKEY_CURRENT_USER. An empty name passes nullptr, which reads the key's
// default value. size is in bytes.
std::optional<std::wstring> reg_text(const std::wstring& key, const std::wstring& name) {
  wchar_t buf[1024];
  DWORD size = sizeof buf;
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.empty() ? nullptr : name.c_str(), RRF_RT_REG_SZ, nullptr, buf,
                     &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buf);
}

// Opens the key for reading only to test that it exists, then closes the handle again.
bool key_exists(const std::wstring& key) {
  HKEY h = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  ::RegCloseKey(h);
  return true;
}

TEST(DeepLinkWindows, RegistersTheSchemeUnderTheUsersClasses) {
  const std::wstring key = L"Software\\Classes\\zarn";
  // The \xe9 puts a non-ASCII character in the path, so the registered command must carry it
  // through wide strings intact.
  const std::filesystem::path exe = L"C:\\Program Files\\Zarn \xe9\\zarn-app.exe";
  // Unregistering first clears anything left by an earlier run.
  ASSERT_TRUE(unregister_url_scheme("zarn"));
  for (int round = 0; round < 2; ++round) {  // idempotent
    auto done = register_url_scheme("zarn", exe);
    ASSERT_TRUE(done) << done.error().full_text();
  }
  // "URL Protocol" must exist and be empty; an empty wstring differs from the nullopt an absent
  // value gives.
  EXPECT_EQ(reg_text(key, L"URL Protocol"), std::wstring());
  // Both the executable and %1 are quoted, so spaces in either stay within one argument.
  EXPECT_EQ(reg_text(key + L"\\shell\\open\\command", L""),
            L"\"C:\\Program Files\\Zarn \xe9\\zarn-app.exe\" \"%1\"");

  ASSERT_TRUE(unregister_url_scheme("zarn"));
  EXPECT_FALSE(key_exists(key));
  // Unregistering when nothing is registered still succeeds.
  EXPECT_TRUE(unregister_url_scheme("zarn"));
}

#else

TEST(DeepLinkPosix, RegistersTheSchemeWithADesktopEntry) {
  zarn::testing::Sandbox dir("fac links");
  dir.set_env("XDG_DATA_HOME", (dir.path() / "data").string());
  dir.set_env("XDG_CONFIG_HOME", (dir.path() / "config").string());
  const auto file = dir.path() / "data" / "applications" / "com.vantolquesmire.zarn.desktop";

  auto done = register_url_scheme("zarn", "/opt/Zarn App/zarn-app");
  ASSERT_TRUE(done) << done.error().full_text();
  auto keys = xdg::read_entry(read_file(file));
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["MimeType"], "x-scheme-handler/zarn;");
  // The path is quoted because of its space; %u is where the launcher puts the single URL.
  EXPECT_EQ(keys["Exec"], "\"/opt/Zarn App/zarn-app\" %u");

  // Idempotent: an identical registration is not rewritten.
  auto stamp = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(file, stamp);
  ASSERT_TRUE(register_url_scheme("zarn", "/opt/Zarn App/zarn-app"));
  EXPECT_EQ(std::filesystem::last_write_time(file), stamp);
  // Another location replaces it.
  ASSERT_TRUE(register_url_scheme("zarn", "/usr/bin/zarn-app"));
  // This path has no space, so no quotes are written.
  EXPECT_EQ(xdg::read_entry(read_file(file))["Exec"], "/usr/bin/zarn-app %u");

  ASSERT_TRUE(unregister_url_scheme("zarn"));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(unregister_url_scheme("zarn"));
}

TEST(DeepLinkPosix, FallsBackToTheHomeFolderWithoutAnAbsoluteXdgDataHome) {
  // Both cases, XDG_DATA_HOME unset and set to a relative path, must fall back to
  // HOME/.local/share. XDG_CONFIG_HOME is unset, so mimeapps.list also goes under HOME/.config.
  for (std::optional<std::string> xdg : {std::optional<std::string>(), std::optional<std::string>("relative/data")}) {
    zarn::testing::Sandbox dir("fac links");
      dir.set_env("HOME", dir.path().string());
    dir.set_env("XDG_DATA_HOME", xdg);
    dir.set_env("XDG_CONFIG_HOME", std::nullopt);
    ASSERT_TRUE(register_url_scheme("zarn", "/usr/bin/zarn-app"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / ".local/share/applications/com.vantolquesmire.zarn.desktop"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / ".config/mimeapps.list"));
  }
}

TEST(DeepLinkPosix, RegisteringMakesZarnTheUsersHandlerAndLeavesTheOthersAlone) {
  zarn::testing::Sandbox dir("fac links");
  dir.set_env("XDG_DATA_HOME", (dir.path() / "data").string());
  dir.set_env("XDG_CONFIG_HOME", (dir.path() / "config").string());
  std::filesystem::create_directories(dir.path() / "config");
  const auto list = dir.path() / "config" / "mimeapps.list";
  // Seeds an existing mimeapps.list with a look-alike zarnx key, an old zarn default, another type
  // and an Added Associations group.
  std::ofstream(list, std::ios::binary) << "[Default Applications]\n"
                                           "x-scheme-handler/zarnx=other.desktop\n"
                                           "x-scheme-handler/zarn=old.desktop;\n"
                                           "text/html=browser.desktop\n"
                                           "\n"
                                           "[Added Associations]\n"
                                           "x-scheme-handler/zarn=old.desktop;\n";
  ASSERT_TRUE(register_url_scheme("zarn", "/usr/bin/zarn-app"));
  // Only the zarn line in Default Applications changes, and it is written without a trailing
  // semicolon. The zarnx key, text/html and the Added Associations line stay as they were.
  EXPECT_EQ(read_file(list),
            "[Default Applications]\n"
            "x-scheme-handler/zarnx=other.desktop\n"
            "x-scheme-handler/zarn=com.vantolquesmire.zarn.desktop\n"
            "text/html=browser.desktop\n"
            "\n"
            "[Added Associations]\n"
            "x-scheme-handler/zarn=old.desktop;\n");
  // The desktop database knows the entry.
  EXPECT_NE(read_file(dir.path() / "data/applications/mimeinfo.cache")
                .find("x-scheme-handler/zarn=com.vantolquesmire.zarn.desktop;"),
            std::string::npos);
  // Nothing changes on the next start.
  auto stamp = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  // Backdated as before: a second registration with the same path must leave mimeapps.list
  // unwritten.
  std::filesystem::last_write_time(list, stamp);
  ASSERT_TRUE(register_url_scheme("zarn", "/usr/bin/zarn-app"));
  EXPECT_EQ(std::filesystem::last_write_time(list), stamp);
}

TEST(DeepLinkPosix, TheDatabaseRefreshGetsOnlyTheStandardStreams) {
  zarn::testing::Sandbox dir("fac links");
  dir.set_env("XDG_DATA_HOME", (dir.path() / "data").string());
  dir.set_env("XDG_CONFIG_HOME", (dir.path() / "config").string());
  // A program named update-desktop-database is placed in the sandbox, and PATH lists the sandbox
  // first, so it runs in place of the system one.
  zarn::testing::write_descriptor_spy(dir.path() / "update-desktop-database", dir.path() / "spy.pid");
  dir.set_env("PATH", dir.path().string() + ":/usr/bin:/bin");
  // ours holds an inheritable descriptor while registering; the child must still have seen only
  // descriptors 0, 1 and 2.
  zarn::testing::InheritableDescriptor ours;
  ASSERT_TRUE(register_url_scheme("zarn", "/usr/bin/zarn-app"));
  EXPECT_EQ(zarn::testing::spied_descriptors(dir.path() / "spy.pid"), (std::vector<int>{0, 1, 2}));
}

TEST(DesktopEntry, DefaultApplicationChangesOnlyItsOwnKey) {
  const std::string line = "x-scheme-handler/zarn=zarn.desktop\n";
  struct Case {
    const char* name;
    std::string before, after;
  };
  // Cases as before and after text: the key is added to an existing group after its last line and
  // ahead of its blank lines, or a new group is appended after a blank line when none exists. A
  // trailing line without a newline gets one first, and another group's identical key is left
  // alone.
  const std::vector<Case> cases = {
      {"no file", "", "[Default Applications]\n" + line},
      {"no group", "[Added Associations]\na/b=x.desktop;\n",
       "[Added Associations]\na/b=x.desktop;\n\n[Default Applications]\n" + line},
      {"no line end at the end", "[Added Associations]\na/b=x.desktop;",
       "[Added Associations]\na/b=x.desktop;\n\n[Default Applications]\n" + line},
      {"added after the group's last line, before its blank lines",
       "[Default Applications]\na/b=x.desktop\n\n\n[Other]\nk=v\n",
       "[Default Applications]\na/b=x.desktop\n" + line + "\n\n[Other]\nk=v\n"},
      {"replaced in place, other groups untouched",
       "# mine\n[Default Applications]\nx-scheme-handler/zarn=a.desktop;b.desktop;\nc/d=y.desktop\n[Other]\n"
       "x-scheme-handler/zarn=keep.desktop\n",
       "# mine\n[Default Applications]\n" + line + "c/d=y.desktop\n[Other]\nx-scheme-handler/zarn=keep.desktop\n"},
      {"a longer type with the same start is another key",
       "[Default Applications]\nx-scheme-handler/zarnish=z.desktop\n",
       "[Default Applications]\nx-scheme-handler/zarnish=z.desktop\n" + line},
      {"already so", "[Default Applications]\n" + line, "[Default Applications]\n" + line},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xdg::with_default_application(c.before, "x-scheme-handler/zarn", "zarn.desktop"), c.after) << c.name;
  }
}

TEST(DesktopEntry, ExecQuotesAndEscapesWhereTheRulesAskForIt) {
  struct Case {
    std::vector<std::string> args;
    const char* exec;  // nullptr: refused
  };
  const std::vector<Case> cases = {
      {{"/usr/bin/zarn-app", "--autostart"}, R"(/usr/bin/zarn-app --autostart)"},
      {{"/usr/bin/zarn-app", ""}, R"(/usr/bin/zarn-app "")"},
      {{"/opt/it's/a~b|c&d<e>f*g?h#i(j)"}, R"x("/opt/it's/a~b|c&d<e>f*g?h#i(j)")x"},
      {{"/opt/My Apps/zarn"}, R"("/opt/My Apps/zarn")"},
      {{"/opt/a\"b"}, R"("/opt/a\\"b")"},
      {{"/opt/$HOME`x`"}, R"("/opt/\\$HOME\\`x\\`")"},
      {{"/opt/back\\slash"}, R"("/opt/back\\\\slash")"},
      {{"/opt/100%/zarn"}, R"(/opt/100%%/zarn)"},
      {{"/opt/semi;colon=eq"}, R"("/opt/semi;colon=eq")"},
      {{"/opt/new\nline"}, nullptr},
      {{"/opt/tab\tstop"}, nullptr},
  };
  for (const auto& c : cases) {
    // exec_line gives an error result for a refused argument and the line otherwise.
    auto got = xdg::exec_line(c.args);
    if (c.exec == nullptr) {
      EXPECT_FALSE(got) << c.args[0];
    } else {
      ASSERT_TRUE(got) << c.args[0];
      EXPECT_EQ(*got, c.exec);
    }
  }
}

#endif

}  // namespace
}  // namespace zarn::desktop
