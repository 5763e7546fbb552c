/*
 * Installs a Windows update: the bytes, or the first entry of a zip archive that is an executable
 * or MSI package, are written under a fresh folder inside the user's temporary folder and opened
 * through the shell, after which the application exits.
 */
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string_view>

#include "desktop/updater/installer.hpp"
#include "desktop/updater/zip.hpp"
#include "zarn/files.hpp"

namespace zarn::desktop::updater {
namespace fs = std::filesystem;
namespace {

enum class Kind { exe, msi };

std::optional<Kind> kind_of(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t kMsi[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  // The executable test comes first; bytes matching neither yield nothing.
  if (b.size() >= 2 && b[0] == 'M' && b[1] == 'Z') return Kind::exe;
  if (b.size() >= sizeof kMsi && std::memcmp(b.data(), kMsi, sizeof kMsi) == 0) return Kind::msi;
  return std::nullopt;
}

bool is_zip(std::span<const std::uint8_t> b) {
  return b.size() >= 4 && b[0] == 'P' && b[1] == 'K' && b[2] == 3 && b[3] == 4;
}

// A folder of our own inside the user's temporary folder.
Result<fs::path> make_temp_folder() {
  wchar_t base[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, base);
  // A result above MAX_PATH is the size the path would need, so it did not fit.
  if (n == 0 || n > MAX_PATH)
    return fail("couldn't find the temporary folder: " + Error::os(static_cast<int>(GetLastError())).message());
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path dir = fs::path(base) / (L"zarn-update-" + std::to_wstring(rd()));
    if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
    // Only a name clash is retried, with up to 16 random names; any other error ends the attempts.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  auto os = Error::os(static_cast<int>(GetLastError()));
  return fail("couldn't create a temporary folder: " + os.message());
}

}  // namespace

Result<AfterInstall> run_installer(std::span<const std::uint8_t> bytes, const Settings& settings,
                                   const std::string& version) {
  std::vector<std::uint8_t> unpacked;
  auto kind = kind_of(bytes);
  if (!kind && is_zip(bytes)) {
    auto entries = read_zip(bytes, settings.max_download_bytes);
    if (!entries) return fail(entries.error());
    for (auto& e : *entries) {
      if ((kind = kind_of(e.data))) {
        unpacked = std::move(e.data);
        // `bytes` now views `unpacked`, which must stay alive until the write below.
        bytes = unpacked;
        break;
      }
    }
    if (!kind) return fail("the update's zip archive holds no installer", ErrorKind::invalid_data);
  }
  if (!kind) return fail("the update isn't an installer", ErrorKind::invalid_data);

  auto dir = make_temp_folder();
  if (!dir) return fail(dir.error());
  // For version 1.2.3 and an MSI package this gives Zarn_1.2.3_x64.msi; an executable gets
  // Zarn_1.2.3_x64-setup.exe.
  std::string name = "Zarn_" + version + "_x64" + (*kind == Kind::msi ? ".msi" : "-setup.exe");
  // The name is taken as UTF-8 through u8string, so a non-ASCII version converts correctly into
  // the wide path.
  fs::path file = *dir / fs::path(std::u8string(name.begin(), name.end()));
  auto temp = file;
  temp += L".tmp";
  const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto r = files::replace_file(file, temp, content); !r)
    return fail("couldn't write the installer to " + file.string() + ": " + r.error().message());

  // The returned pseudo handle carries success or the shell's error in its integer value.
  auto started = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOW));
  // Values up to 32 are errors.
  if (started <= 32) return fail("couldn't start the installer (shell error " + std::to_string(started) + ")");
  // The installer replaces the running program: it makes way.
  return AfterInstall::exit;
}

}  // namespace zarn::desktop::updater
