/*
 * Carries out the shell's file steps with Win32 calls, turning GetLastError codes into Error::os
 * results. Files are opened with all three share modes, so other handles can still read, write or
 * delete them while the shell holds one. On each failure path the error is read before
 * CloseHandle, so the close cannot overwrite the code.
 */
#include <windows.h>

#include <algorithm>

#include "shell/files.hpp"

namespace zarn::shell {

namespace {

bool is_folder(const std::filesystem::path& p) {
  const DWORD attrs = GetFileAttributesW(p.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Must run right after the failing call, before any other Win32 call can replace the thread's last
// error.
tl::unexpected<Error> last_error() { return fail(Error::os(static_cast<int>(GetLastError()))); }

}  // namespace

Result<void> create_folders(const std::filesystem::path& folder) {
  if (folder.empty() || is_folder(folder)) return {};
  const auto parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    if (auto r = create_folders(parent); !r) return r;
  }
  if (!CreateDirectoryW(folder.c_str(), nullptr)) {
    const DWORD err = GetLastError();
    // A folder made by someone else after the check counts as created; a file of that name still
    // fails.
    if (err == ERROR_ALREADY_EXISTS && is_folder(folder)) return {};
    return fail(Error::os(static_cast<int>(err)));
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& file) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  std::string bytes;
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      auto e = last_error();
      CloseHandle(h);
      return e;
    }
    if (n == 0) break;
    bytes.append(buf, n);
  }
  CloseHandle(h);
  return bytes;
}

Result<void> write_file(const std::filesystem::path& file, std::string_view bytes, bool flush) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    // WriteFile takes a DWORD count, so each call writes at most 1 GiB: a 3 GiB buffer needs at
    // least three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) {
      auto e = last_error();
      CloseHandle(h);
      return e;
    }
    done += n;
  }
  if (flush && !FlushFileBuffers(h)) {
    auto e = last_error();
    CloseHandle(h);
    return e;
  }
  CloseHandle(h);
  return {};
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Write-through makes the call return only once the move has reached the disk.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return last_error();
  return {};
}

// Access 0 asks for no rights to the content, so only whether the path can be opened decides; any
// open failure counts as absent.
bool path_exists(const std::filesystem::path& path) {
  // Opening with backup semantics follows links and works for folders too.
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

}  // namespace zarn::shell
