/*
 * Checks the folder helpers with environment variables set through a per-test Sandbox. data_dir()
 * joins a fixed folder name onto LOCALAPPDATA, or onto a platform fallback when that is unset, and
 * diag_dir() adds "diag" beneath it. control_pipe_name() builds a pipe path from the first 32 hex
 * digits of the BLAKE3 hash of data_dir()'s native bytes. N() and bytes() let one set of cases use
 * the native string type of either platform. On Windows, TearDown restores the real temp-path
 * lookup so that a fake installed by one test cannot reach the next.
 */
#include <filesystem>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include "zarn/control/blake3.hpp"
#include "zarn/control/folders.hpp"
#include "zarn/control/wide.hpp"

#include "support/sandbox.hpp"

namespace {

using namespace zarn::control;
namespace fs = std::filesystem;
using Native = fs::path::string_type;

#ifdef _WIN32
#define N(s) L##s
std::string bytes(const Native& s) { return to_utf8(std::wstring_view(s)); }
#else
#define N(s) s
std::string bytes(const Native& s) { return s; }
#endif

class Folders : public ::testing::Test {
 protected:
  void TearDown() override {
#ifdef _WIN32
    detail::set_temp_path2_lookup(nullptr);
#endif
  }
  zarn::testing::Sandbox sandbox{"folders"};
};

// Recomputes the expected name from a data path; on Windows the wide path is first converted to
// UTF-8, so the hash covers those bytes.
std::string expected_pipe(const fs::path& data) {
  return "\\\\.\\pipe\\zarn-control-" + to_hex(blake3(bytes(data.native()))).substr(0, 32);
}

// XDG_DATA_HOME is set to prove LOCALAPPDATA takes precedence. A trailing separator on the base is
// not doubled, an empty base gives a relative path, and on Windows "diag" is joined with a
// backslash even after forward slashes.
TEST_F(Folders, LocalAppDataIsTheBaseAndJoinsWithoutDoubledSeparators) {
  struct Case {
    Native base, data, diag;
  };
#ifdef _WIN32
  const Case cases[] = {
      {L"D:\\Data", L"D:\\Data\\com.vantolquesmire.zarn", L"D:\\Data\\com.vantolquesmire.zarn\\diag"},
      {L"D:\\Data\\", L"D:\\Data\\com.vantolquesmire.zarn", L"D:\\Data\\com.vantolquesmire.zarn\\diag"},
      {L"D:/Data/", L"D:/Data/com.vantolquesmire.zarn", L"D:/Data/com.vantolquesmire.zarn\\diag"},
      {L"C:", L"C:com.vantolquesmire.zarn", L"C:com.vantolquesmire.zarn\\diag"},
      {L"", L"com.vantolquesmire.zarn", L"com.vantolquesmire.zarn\\diag"},
  };
#else
  const Case cases[] = {
      {"/home/zoe/.local/share", "/home/zoe/.local/share/com.vantolquesmire.zarn",
       "/home/zoe/.local/share/com.vantolquesmire.zarn/diag"},
      {"/data/", "/data/com.vantolquesmire.zarn", "/data/com.vantolquesmire.zarn/diag"},
      {"", "com.vantolquesmire.zarn", "com.vantolquesmire.zarn/diag"},
  };
#endif
  sandbox.set_env("XDG_DATA_HOME", N("/xdg"));
  for (const auto& c : cases) {
    sandbox.set_env("LOCALAPPDATA", c.base);
    EXPECT_EQ(data_dir().native(), c.data);
    EXPECT_EQ(diag_dir().native(), c.diag);
    EXPECT_EQ(control_pipe_name(), expected_pipe(c.data));
  }
}

// Off Windows the base is joined to the folder name with '/' rather than '\', so the hashed bytes,
// and therefore the digest, differ between platforms.
TEST_F(Folders, PipeNameIsFixedByTheHashOfTheExactPath) {
  // A value computed independently (b3sum over the path's bytes).
  sandbox.set_env("LOCALAPPDATA", N("D:\\Data"));
#ifdef _WIN32
  EXPECT_EQ(control_pipe_name(), "\\\\.\\pipe\\zarn-control-2f7e8bf288c54596bda6e1bbb15357ad");
#else
  EXPECT_EQ(control_pipe_name(), "\\\\.\\pipe\\zarn-control-dcade2f0bd85b5223c3114e0cb901242");
#endif
  std::string lower = control_pipe_name();
  sandbox.set_env("LOCALAPPDATA", N("D:\\DATA"));
  std::string upper = control_pipe_name();
  // Only letter case differs between the two bases, yet the names differ, because hashing is over
  // the exact bytes with no case folding.
  EXPECT_NE(lower, upper);
  for (const auto& name : {lower, upper}) {
    // 54 is the 22 characters of the \\.\pipe\zarn-control- prefix plus 32 lowercase hex digits,
    // which the loop checks from offset 22.
    ASSERT_EQ(name.size(), 54u);
    for (char ch : name.substr(22)) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << name;
  }
}

// Path computation has no side effects on disk, so the base under the sandbox is still missing
// afterwards.
TEST_F(Folders, NothingIsCreated) {
  const fs::path base = sandbox.path() / "absent";
  sandbox.set_env("LOCALAPPDATA", base);
  EXPECT_EQ(data_dir(), base / "com.vantolquesmire.zarn");
  (void)diag_dir();
  (void)control_pipe_name();
  EXPECT_FALSE(fs::exists(base));
}

#ifdef _WIN32
// The lone surrogate cannot be valid UTF-8, so the hash is taken over its three-byte encoding, as
// the round-trip test elsewhere expects.
TEST_F(Folders, UnpairedSurrogateIsHashedAsItsWtf8Bytes) {
  Native base = L"C:\\X";
  base.push_back(static_cast<wchar_t>(0xD800));
  sandbox.set_env("LOCALAPPDATA", base);
  // b3sum over "C:\X" ED A0 80 "\com.vantolquesmire.zarn".
  EXPECT_EQ(control_pipe_name(), "\\\\.\\pipe\\zarn-control-d0d0cb7f90168c8ab0d807e14c156a61");
}

// Follows the GetTempPath2W contract. For "C:\Windows\Temp\" len is 16, so a buffer of 16 or fewer
// gets back 17, the size needed with the terminator. A larger buffer receives the text and
// terminator, and 16 is returned.
unsigned long fake_temp_path2(unsigned long size, wchar_t* buf) {
  const wchar_t text[] = L"C:\\Windows\\Temp\\";
  const unsigned long len = sizeof text / sizeof text[0] - 1;
  if (size <= len) return len + 1;
  std::wmemcpy(buf, text, len + 1);
  return len;
}

// A lookup returning nullptr stands for a system without GetTempPath2W. data_dir() then falls back
// to GetTempPathW, which the test calls itself to compute the expected base.
TEST_F(Folders, WithoutLocalAppDataTheTemporaryFolderIsTheBase) {
  sandbox.set_env("LOCALAPPDATA", std::nullopt);
  // Where GetTempPath2W exists it is used.
  detail::set_temp_path2_lookup([]() -> detail::TempPathFn { return &fake_temp_path2; });
  EXPECT_EQ(data_dir().native(), L"C:\\Windows\\Temp\\com.vantolquesmire.zarn");

  // Without it (Wine has none), GetTempPathW.
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  ASSERT_GT(n, 0u);
  Native expected = Native(temp, n) + L"com.vantolquesmire.zarn";
  detail::set_temp_path2_lookup([]() -> detail::TempPathFn { return nullptr; });
  EXPECT_EQ(data_dir().native(), expected);
  // After the real lookup is restored, the result must match that GetTempPathW value as well.
  detail::set_temp_path2_lookup(nullptr);  // the real lookup
  EXPECT_EQ(data_dir().native(), expected);
}
#else
// XDG_DATA_HOME counts only when it is set to an absolute path. Unset, empty or relative values
// all fall back to HOME plus .local/share.
TEST_F(Folders, WithoutLocalAppDataTheBaseIsThePerUserDataFolder) {
  sandbox.set_env("LOCALAPPDATA", std::nullopt);
  sandbox.set_env("HOME", "/home/zoe");
  struct Case {
    std::optional<Native> xdg;
    Native data;
  };
  const Case cases[] = {
      {"/xdg/data", "/xdg/data/com.vantolquesmire.zarn"},
      {std::nullopt, "/home/zoe/.local/share/com.vantolquesmire.zarn"},
      {"", "/home/zoe/.local/share/com.vantolquesmire.zarn"},          // empty: ignored
      {"rel/data", "/home/zoe/.local/share/com.vantolquesmire.zarn"},  // relative: ignored
  };
  for (const auto& c : cases) {
    sandbox.set_env("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(data_dir().native(), c.data);
  }
}
#endif

}  // namespace
