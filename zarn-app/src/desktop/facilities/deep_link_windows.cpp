/*
 * Registers the URL scheme under the current user's Software\Classes key as three string values,
 * each written only when the stored one differs; unregistering deletes the scheme's whole key
 * tree.
 */
#include "desktop/facilities/deep_link.hpp"
#include "desktop/facilities/win_util_windows.hpp"
#include "zarn/control/wide.hpp"

namespace zarn::desktop {

namespace {

std::wstring class_key(std::string_view scheme) { return L"Software\\Classes\\" + control::to_wide(scheme); }

Result<void> set(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
  auto current = win::read_string(key, name);
  if (current && *current && **current == value) return {};
  return win::write_string(key, name, value);
}

}  // namespace

Result<void> register_url_scheme(std::string_view scheme, const std::filesystem::path& exe) {
  auto key = class_key(scheme);
  auto command = L"\"" + exe.wstring() + L"\" \"%1\"";
  // All three set calls run while the list is built, before any result is checked, so one failure
  // does not stop the others; the loop reports the first failure in order.
  for (auto step : {set(key, L"", L"URL:Zarn"), set(key, L"URL Protocol", L""),
                    set(key + L"\\shell\\open\\command", L"", command)}) {
    if (!step) return fail(step.error().context("registering the link scheme"));
  }
  return {};
}

Result<void> unregister_url_scheme(std::string_view scheme) { return win::delete_tree(class_key(scheme)); }

}  // namespace zarn::desktop
