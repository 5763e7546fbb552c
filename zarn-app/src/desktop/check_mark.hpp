#pragma once
// A tray menu check entry's mark as each toolkit keeps it: the entry's
// handler sets it (from any thread), the menu reads it each time it opens.

#include <atomic>

#include "desktop/tray.hpp"

namespace zarn::desktop {

class CheckMark final : public CheckEntry {
 public:
  explicit CheckMark(bool checked) : checked_(checked) {}
  Result<void> set_checked(bool checked) override {
    checked_ = checked;
    return {};
  }
  bool checked() const { return checked_; }

 private:
  std::atomic<bool> checked_;
};

}  // namespace zarn::desktop
