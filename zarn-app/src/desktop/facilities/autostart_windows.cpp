#include "desktop/facilities/autostart.hpp"
#include "desktop/facilities/win_util_windows.hpp"
#include "zarn/control/wide.hpp"

namespace zarn::desktop {

namespace {

const std::wstring kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kValue = L"Zarn";

// One argument as the C runtime splits command lines: quoted when it holds a
// blank or a quote, with the backslashes before a quote doubled.
std::wstring quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
    } else if (c == L'"') {
      out.append(slashes * 2 + 1, L'\\');
      slashes = 0;
    } else {
      out.append(slashes, L'\\');
      slashes = 0;
    }
    if (c != L'\\') out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

std::wstring command_line(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  // The program path is always quoted (it cannot hold a quote itself).
  std::wstring out = L"\"" + exe.wstring() + L"\"";
  for (const auto& a : args) out += L" " + quote(control::to_wide(a));
  return out;
}

}  // namespace

LoginStart::LoginStart(std::filesystem::path exe, std::vector<std::string> args)
    : exe_(std::move(exe)), args_(std::move(args)) {}

Result<bool> LoginStart::is_enabled() {
  auto value = win::read_string(kRunKey, kValue);
  if (!value) return fail(value.error());
  if (!*value) return false;
  auto expected = command_line(exe_, args_);
  // Paths compare without regard to case on Windows.
  return ::CompareStringOrdinal((*value)->c_str(), static_cast<int>((*value)->size()), expected.c_str(),
                                static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

Result<void> LoginStart::enable() { return win::write_string(kRunKey, kValue, command_line(exe_, args_)); }

Result<void> LoginStart::disable() { return win::delete_value(kRunKey, kValue); }

}  // namespace zarn::desktop
