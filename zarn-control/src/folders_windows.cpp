#include <windows.h>

#include <atomic>
#include <optional>

#include "folders_impl.hpp"
#include "zarn/control/folders.hpp"
#include "zarn/control/wide.hpp"

namespace zarn::control::detail {

namespace {

TempPathFn default_lookup() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<TempPathFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetTempPath2W")));
}

std::atomic<TempPath2Lookup> g_lookup{nullptr};

// The variable's value; nothing when it does not exist (an empty value is a value).
std::optional<std::wstring> env(const wchar_t* name) {
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n counts the terminating zero here
  }
}

std::optional<std::wstring> temp_folder() {
  TempPath2Lookup lookup = g_lookup.load();
  TempPathFn fn = (lookup != nullptr ? lookup : default_lookup)();
  if (fn == nullptr) fn = reinterpret_cast<TempPathFn>(&GetTempPathW);
  std::wstring value(MAX_PATH + 1, L'\0');
  for (;;) {
    DWORD n = fn(static_cast<DWORD>(value.size()), value.data());
    if (n == 0) return std::nullopt;
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);
  }
}

}  // namespace

void set_temp_path2_lookup(TempPath2Lookup lookup) { g_lookup.store(lookup); }

NativeString base_folder() {
  if (auto v = env(L"LOCALAPPDATA")) return *v;
  // Windows always reports its temporary folder; should it ever fail, the
  // folders fall back to being relative, like an empty LOCALAPPDATA.
  return temp_folder().value_or(std::wstring());
}

NativeString join_component(const NativeString& base, const NativeString& name) {
  bool bare_drive = base.size() == 2 && base[1] == L':' &&
                    ((base[0] >= L'A' && base[0] <= L'Z') || (base[0] >= L'a' && base[0] <= L'z'));
  if (base.empty() || base.back() == L'\\' || base.back() == L'/' || bare_drive) return base + name;
  return base + L'\\' + name;
}

NativeString native_text(std::string_view ascii) { return NativeString(ascii.begin(), ascii.end()); }

std::string path_bytes(const std::filesystem::path& p) { return to_utf8(std::wstring_view(p.native())); }

}  // namespace zarn::control::detail
