/*
 * Starts VLC or the file explorer as Windows processes whose standard handles point at NUL.
 * find_vlc looks for the player in the Program Files folders named by environment variables.
 * open_in_vlc falls back to the bare name "vlc" when none holds it. spawn_quiet opens the NUL
 * handle, creates the process and hands back its process and thread handles. open_in_vlc closes
 * both handles at once, while open_folder keeps the process handle open on a detached thread until
 * explorer exits.
 */
#include <windows.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/process_windows.hpp"
#include "shell/launch.hpp"
#include "zarn/control/wide.hpp"
#include "zarn/error.hpp"

namespace zarn::shell {

namespace {

// Two calls: the first, with no buffer, returns the size including the terminating null, so a
// 10-character value gives n = 11. The second returns the characters copied without the null (10).
// A result of n or more means the buffer was too small for the value, and the function then
// returns nothing.
std::optional<std::wstring> env(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
  if (got == 0 || got >= n) return std::nullopt;
  value.resize(got);
  return value;
}

struct Started {
  HANDLE process;
  HANDLE thread;
};

// Starts `program` with `arg`, its standard handles on NUL, inheriting no
// other handle of ours.
tl::expected<Started, DWORD> spawn_quiet(const std::wstring& program, const std::wstring& arg) {
  // Inheritable, so the same NUL handle can serve as the child's standard input, output and error;
  // our copy is closed right after the create call, whatever its outcome.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                            OPEN_EXISTING, 0, nullptr);
  if (null == INVALID_HANDLE_VALUE) return tl::unexpected(GetLastError());
  auto started = platform::create_process(nullptr, platform::quote_command_line(program, {arg}), {null, null, null}, 0);
  CloseHandle(null);
  if (!started) return tl::unexpected(started.error());
  return Started{started->hProcess, started->hThread};
}

}  // namespace

std::optional<std::filesystem::path> find_vlc() {
  for (const wchar_t* name : {L"ProgramW6432", L"ProgramFiles", L"ProgramFiles(x86)"}) {
    auto base = env(name);
    if (!base) continue;
    std::filesystem::path candidate = std::filesystem::path(*base) / L"VideoLAN\\VLC\\vlc.exe";
    const DWORD attrs = GetFileAttributesW(candidate.c_str());
    // A directory with that name does not count; any miss moves on to the next variable.
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    return candidate;
  }
  return std::nullopt;
}

tl::expected<void, std::string> open_in_vlc(const std::string& url) {
  const auto found = find_vlc();
  const std::wstring program = found ? found->wstring() : std::wstring(L"vlc");
  auto started = spawn_quiet(program, control::to_wide(url));
  if (!started) return tl::unexpected(std::string(vlc_missing_text));
  // Neither handle is needed: closing them does not stop the player, which then runs unobserved.
  CloseHandle(started->thread);
  CloseHandle(started->process);
  return {};
}

tl::expected<void, std::string> open_folder(const std::filesystem::path& folder) {
  auto started = spawn_quiet(L"explorer", folder.wstring());
  if (!started) {
    return tl::unexpected("Couldn't open the folder: " + Error::os(static_cast<int>(started.error())).message());
  }
  CloseHandle(started->thread);
  const HANDLE process = started->process;
  try {
    // The lambda owns the process handle and closes it only after explorer has exited, so the
    // handle stays valid for the whole wait.
    std::thread([process] {
      WaitForSingleObject(process, INFINITE);
      CloseHandle(process);
    }).detach();
  } catch (const std::system_error&) {
    // Without a waiting thread, let go of the explorer at once.
    CloseHandle(process);
  }
  return {};
}

}  // namespace zarn::shell
