/*
 * Windows versions of the same helpers, built on Win32 calls, with GetLastError codes turned into
 * Error::os. Handle owns a HANDLE as UniqueFd owns a descriptor on POSIX. read_small_file opens
 * the file first and then checks type and size on the handle. replace_file deletes the temporary
 * path, creates it with CREATE_NEW and fills it, then moves it over the target with MoveFileExW.
 * For durable writes, write-through flags are used in place of a folder sync.
 */
#include <windows.h>

#include <algorithm>
#include <string>

#include "zarn/files.hpp"

namespace zarn::files {

namespace {

bool is_folder(const std::filesystem::path& p) {
  const DWORD attrs = GetFileAttributesW(p.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// GetLastError's DWORD is passed to Error::os as an int.
tl::unexpected<Error> os_error(DWORD code) { return fail(Error::os(static_cast<int>(code))); }
tl::unexpected<Error> last_error() { return os_error(GetLastError()); }

tl::unexpected<Error> too_large(std::size_t max_bytes) {
  return fail("larger than " + std::to_string(max_bytes) + " bytes", ErrorKind::invalid_data);
}

// Closes the handle on every way out.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  Result<void> close() {
    const HANDLE h = h_;
    // The handle is marked invalid before CloseHandle, so the destructor never closes it a second
    // time.
    h_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(h)) return last_error();
    return {};
  }

 private:
  HANDLE h_;
};

// Writes the whole file and closes it.
Result<void> fill(Handle& file, std::string_view bytes, const ReplaceOptions& options) {
  while (!bytes.empty()) {
    DWORD n = 0;
    // WriteFile takes a DWORD length, so a larger view is written in pieces of at most 1 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(file.get(), bytes.data(), chunk, &n, nullptr)) return last_error();
    // A partial write advances the view; the loop goes on until every byte is written.
    bytes.remove_prefix(n);
  }
  if (options.durable && !FlushFileBuffers(file.get())) return last_error();
  return file.close();
}

}  // namespace

Result<void> create_folders(const std::filesystem::path& folder) {
  if (folder.empty() || is_folder(folder)) return {};
  const auto parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    if (auto r = create_folders(parent); !r) return r;
  }
  if (!CreateDirectoryW(folder.c_str(), nullptr)) {
    const DWORD err = GetLastError();
    // The folder may appear between the check and the call; ERROR_ALREADY_EXISTS on a folder is
    // success.
    if (err == ERROR_ALREADY_EXISTS && is_folder(folder)) return {};
    return os_error(err);
  }
  return {};
}

bool path_exists(const std::filesystem::path& path) {
  // Opening with backup semantics follows links and works for folders too.
  Handle h(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // Any failure to open, including a refused access, counts as nothing there.
  return h.valid();
}

Result<std::string> read_small_file(const std::filesystem::path& file, std::size_t max_bytes) {
  // Without backup semantics a folder does not open.
  Handle h(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return last_error();
  // A pipe or a device behind a link is not read.
  if (GetFileType(h.get()) != FILE_TYPE_DISK) return fail("not a regular file", ErrorKind::invalid_data);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h.get(), &size)) return last_error();
  // QuadPart is never negative for a file, so the unsigned compare is sound.
  if (static_cast<unsigned long long>(size.QuadPart) > max_bytes) return too_large(max_bytes);

  // One byte past the limit, as on POSIX, to catch a file that grew while it was read.
  std::string bytes(max_bytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    DWORD n = 0;
    if (!ReadFile(h.get(), bytes.data() + got, static_cast<DWORD>(bytes.size() - got), &n, nullptr)) return last_error();
    // A successful read of 0 bytes is end of file.
    if (n == 0) break;
    got += n;
  }
  if (got > max_bytes) return too_large(max_bytes);  // grown while being read
  bytes.resize(got);
  return bytes;
}

Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                          std::string_view bytes, const ReplaceOptions& options) {
  // DeleteFileW removes a link itself, not what it points to.
  if (!DeleteFileW(temporary.c_str())) {
    const DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) return os_error(err);
  }
  // CREATE_NEW fails on anything at the path, a link included.
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | (options.durable ? FILE_FLAG_WRITE_THROUGH : 0);
  Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                          flags, nullptr));
  if (!file.valid()) return last_error();
  auto done = fill(file, bytes, options);
  // MOVEFILE_REPLACE_EXISTING lets the move overwrite the target; with write-through the call
  // returns only after the move is flushed.
  const DWORD move = MOVEFILE_REPLACE_EXISTING | (options.durable ? MOVEFILE_WRITE_THROUGH : 0);
  if (done && !MoveFileExW(temporary.c_str(), target.c_str(), move)) done = last_error();
  // Unlike the POSIX version, there is no folder sync here; the write-through flags carry
  // durability.
  if (!done && !options.keep_temporary_on_failure) DeleteFileW(temporary.c_str());
  return done;
}

}  // namespace zarn::files
