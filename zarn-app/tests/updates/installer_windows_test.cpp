// The Windows installer launch under Wine: this test program copies itself
// as the "installer"; started through the shell with a marker path in its
// environment, it writes the marker and exits at once.

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/updater/installer.hpp"
#include "platform/executable.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using zarn::desktop::updater::run_installer;
using zarn::desktop::updater::Settings;

namespace {

// Runs while statics are initialized, before main. If the marker variable is set, this process is
// a copy started as the installer: it writes its own file name into the marker and ends with code
// 0 without running any test. Otherwise the value is false.
const bool started_as_installer = [] {
  wchar_t marker[MAX_PATH];
  if (GetEnvironmentVariableW(L"ZARN_TEST_INSTALLER_MARKER", marker, MAX_PATH) == 0) return false;
  std::ofstream(fs::path(marker)) << zarn::platform::current_executable().value().filename().string();
  ExitProcess(0);
}();

// This test program's own bytes serve as the installer payload.
std::vector<std::uint8_t> own_bytes() {
  std::ifstream in(zarn::platform::current_executable().value(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Values are appended little-endian, as zip fields are stored: put32(z, 0x04034b50) appends 50 4b
// 03 04, the "PK\3\4" that the damaged-zip case starts with.
void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(v & 0xff);
  b.push_back((v >> 8) & 0xff);
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}

// A zip archive with one stored file.
std::vector<std::uint8_t> stored_zip(const std::string& name, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> z;
  auto n = static_cast<std::uint32_t>(data.size());
  put32(z, 0x04034b50);
  put16(z, 20), put16(z, 0), put16(z, 0), put16(z, 0), put16(z, 0), put32(z, 0), put32(z, n), put32(z, n);
  put16(z, static_cast<std::uint32_t>(name.size())), put16(z, 0);
  z.insert(z.end(), name.begin(), name.end());
  z.insert(z.end(), data.begin(), data.end());
  // Offset of the central directory, which the end record at the end of the archive points back
  // to.
  auto dir = static_cast<std::uint32_t>(z.size());
  put32(z, 0x02014b50);
  put16(z, 20), put16(z, 20), put16(z, 0), put16(z, 0), put16(z, 0), put16(z, 0), put32(z, 0), put32(z, n),
      put32(z, n);
  put16(z, static_cast<std::uint32_t>(name.size())), put16(z, 0), put16(z, 0), put16(z, 0), put16(z, 0),
      put32(z, 0), put32(z, 0);
  z.insert(z.end(), name.begin(), name.end());
  auto dir_size = static_cast<std::uint32_t>(z.size()) - dir;
  put32(z, 0x06054b50);
  // The end record gives one entry on this disk and one in total, then the directory's size and
  // offset.
  put16(z, 0), put16(z, 0), put16(z, 1), put16(z, 1), put32(z, dir_size), put32(z, dir), put16(z, 0);
  return z;
}

bool wait_for(const fs::path& p) {
  // Polls up to 600 times at 50 ms, thirty seconds in all. The marker exists once it is opened,
  // before its text is written, hence the extra 100 ms before the caller reads it.
  for (int i = 0; i < 600 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return fs::exists(p);
}

TEST(WindowsInstaller, StartsTheInstallerThroughTheShellAndAsksTheProgramToEnd) {
  ASSERT_FALSE(started_as_installer);
  const auto exe = own_bytes();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"executable", exe},
      {"executable inside a zip", stored_zip("bin/zarn-setup.exe", exe)},
  };
  // Each case gets its own sandbox and marker, so a marker left by the first case can't satisfy
  // the second.
  for (auto& c : cases) {
    zarn::testing::Sandbox sandbox{"installer"};
    const fs::path marker = sandbox.path() / "marker";
    sandbox.set_env("ZARN_TEST_INSTALLER_MARKER", marker);
    // Still here: the program ends through its own loop.
    auto r = run_installer(c.bytes, Settings{}, "0.2.0");
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(*r, zarn::desktop::AfterInstall::exit) << c.name;
    ASSERT_TRUE(wait_for(marker)) << c.name << ": the installer didn't start";
    std::string started;
    std::getline(std::ifstream(marker) >> std::ws, started);
    // Both the bare executable and the zipped one start under this name, which is built from the
    // version passed rather than from the zip entry's name.
    EXPECT_EQ(started, "Zarn_0.2.0_x64-setup.exe") << c.name;
  }
}

// Each payload fails before anything starts: plain text, the start of an ELF header, a zip without
// an installer, and a zip cut off after six bytes.
TEST(WindowsInstaller, RefusesWhatIsNoInstaller) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"text", {'h', 'e', 'l', 'l', 'o'}, "the update isn't an installer"},
      {"ELF", {0x7f, 'E', 'L', 'F', 2, 1, 1}, "the update isn't an installer"},
      {"zip without installer", stored_zip("readme.txt", {'h', 'i'}), "holds no installer"},
      {"damaged zip", {'P', 'K', 3, 4, 0, 0}, "damaged"},
  };
  for (auto& c : cases) {
    auto r = run_installer(c.bytes, Settings{}, "0.2.0");
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.name << ": " << r.error().message();
  }
}

}  // namespace
