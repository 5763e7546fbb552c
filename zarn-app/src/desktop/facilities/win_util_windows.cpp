/*
 * Reads the process user's SID from its token, as bytes or as SID text, and reads, writes and
 * deletes string values and keys under HKEY_CURRENT_USER. Opened registry keys are held by a small
 * owner that closes them on every return path, and registry status codes become OS errors. A
 * missing key or value is reported as nothing to read, or as nothing left to delete, rather than
 * as a failure.
 */
#include "desktop/facilities/win_util_windows.hpp"

#include <sddl.h>

namespace zarn::desktop::win {

namespace {

Error os_error(LSTATUS code) { return Error::os(static_cast<int>(code)); }

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) ::RegCloseKey(h);
  }
};

}  // namespace

// Uses two calls: the first GetTokenInformation, with no buffer, only reports the size needed, and
// its expected failure is ignored; the second fills the buffer. The SID points into that buffer,
// so it is copied into its own bytes before the buffer is freed.
Result<Sid> current_user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return fail(Error::os(static_cast<int>(::GetLastError())).context("reading the current user"));
  }
  Handle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buf(size);
  // A size of 0 means the size query itself failed, so the error comes from that first call.
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
    return fail(Error::os(static_cast<int>(::GetLastError())).context("reading the current user"));
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
  std::vector<BYTE> bytes(::GetLengthSid(sid));
  if (!::CopySid(static_cast<DWORD>(bytes.size()), bytes.data(), sid)) {
    return fail(Error::os(static_cast<int>(::GetLastError())).context("reading the current user"));
  }
  return Sid(std::move(bytes));
}

Result<std::wstring> current_user_sid_text() {
  auto sid = current_user_sid();
  if (!sid) return fail(sid.error());
  LPWSTR text = nullptr;
  // The system allocates the text; it is copied into a wstring and then freed with LocalFree.
  if (!::ConvertSidToStringSidW(sid->data(), &text)) {
    return fail(Error::os(static_cast<int>(::GetLastError())).context("reading the current user"));
  }
  std::wstring out(text);
  ::LocalFree(text);
  return out;
}

// Asks for the value's size, then reads into a buffer one wchar_t longer, because stored string
// data need not end in a NUL. For 10 stored bytes ("abcd" plus NUL), the buffer has 6 characters;
// the read reports 10 bytes, the resize keeps 5, and stripping NULs leaves "abcd".
Result<std::optional<std::wstring>> read_string(const std::wstring& key, const std::wstring& name) {
  Key k;
  LSTATUS r = ::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, &k.h);
  if (r == ERROR_FILE_NOT_FOUND) return std::optional<std::wstring>();
  if (r != ERROR_SUCCESS) return fail(os_error(r));
  DWORD type = 0, size = 0;
  r = ::RegQueryValueExW(k.h, name.c_str(), nullptr, &type, nullptr, &size);
  if (r == ERROR_FILE_NOT_FOUND) return std::optional<std::wstring>();
  if (r != ERROR_SUCCESS) return fail(os_error(r));
  // A REG_EXPAND_SZ value is returned as stored, with its variables left unexpanded.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return fail("the registry value is not text", ErrorKind::invalid_data);
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  r = ::RegQueryValueExW(k.h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes);
  if (r != ERROR_SUCCESS) return fail(os_error(r));
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return std::optional<std::wstring>(std::move(value));
}

Result<void> write_string(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
  Key k;
  LSTATUS r = ::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k.h, nullptr);
  if (r != ERROR_SUCCESS) return fail(os_error(r));
  // The size passed includes the terminating NUL.
  r = ::RegSetValueExW(k.h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  if (r != ERROR_SUCCESS) return fail(os_error(r));
  return {};
}

Result<void> delete_value(const std::wstring& key, const std::wstring& name) {
  Key k;
  LSTATUS r = ::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, &k.h);
  if (r == ERROR_FILE_NOT_FOUND) return {};
  if (r != ERROR_SUCCESS) return fail(os_error(r));
  r = ::RegDeleteValueW(k.h, name.c_str());
  if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return fail(os_error(r));
  return {};
}

// RegDeleteKeyW runs only after a successful tree delete; when the first call finds no key, there
// is nothing left to remove.
Result<void> delete_tree(const std::wstring& key) {
  LSTATUS r = ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return fail(os_error(r));
  if (r == ERROR_SUCCESS) {
    r = ::RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return fail(os_error(r));
  }
  return {};
}

}  // namespace zarn::desktop::win
