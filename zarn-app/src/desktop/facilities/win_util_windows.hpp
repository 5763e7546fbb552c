#pragma once
// Small Windows helpers shared by the facilities: an owning handle, the
// current user's SID, and the few registry operations the facilities need
// (all under HKEY_CURRENT_USER).

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zarn/error.hpp"

namespace zarn::desktop::win {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr; }
  void reset() {
    if (h_) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// The SID of the user this process runs as.
class Sid {
 public:
  explicit Sid(std::vector<BYTE> bytes) : bytes_(std::move(bytes)) {}
  PSID data() { return bytes_.data(); }

 private:
  std::vector<BYTE> bytes_;
};
Result<Sid> current_user_sid();
// The same as text, "S-1-5-21-…".
Result<std::wstring> current_user_sid_text();

// A string value under HKEY_CURRENT_USER\<key>; nothing when the key or the
// value does not exist. `name` empty: the key's default value.
Result<std::optional<std::wstring>> read_string(const std::wstring& key, const std::wstring& name);
// Creates the key when needed and sets a REG_SZ value.
Result<void> write_string(const std::wstring& key, const std::wstring& name, const std::wstring& value);
// Deletes a value; a missing key or value is not an error.
Result<void> delete_value(const std::wstring& key, const std::wstring& name);
// Deletes a key with all its subkeys; a missing key is not an error.
Result<void> delete_tree(const std::wstring& key);

}  // namespace zarn::desktop::win
