// The tray-position facility of the desktop layer.
#include <mutex>
#include <optional>
#include <utility>

#include "desktop/application.hpp"

namespace zarn::desktop {

namespace {

// Receives every tray event and keeps the last position of the icon.
class TrayPositionService final : public TrayPosition {
 public:
  void on_tray_event(const TrayEvent& event) override {
    std::lock_guard lock(mutex_);
    last_ = {event.x, event.y};
  }

 private:
  std::mutex mutex_;
  std::optional<std::pair<std::int32_t, std::int32_t>> last_;
};

}  // namespace

std::unique_ptr<TrayPosition> make_tray_position() { return std::make_unique<TrayPositionService>(); }

}  // namespace zarn::desktop
