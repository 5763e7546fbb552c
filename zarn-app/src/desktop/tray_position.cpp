// The tray-position facility of the desktop layer.
#include "desktop/application.hpp"

namespace zarn::desktop {

namespace {

// Takes in every tray event; nothing in the program asks it for a position.
class TrayPositionService final : public TrayPosition {
 public:
  void on_tray_event(const TrayEvent&) override {}
};

}  // namespace

std::unique_ptr<TrayPosition> make_tray_position() { return std::make_unique<TrayPositionService>(); }

}  // namespace zarn::desktop
