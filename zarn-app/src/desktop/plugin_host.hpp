#pragma once
// What a plug-in facility's initialisation is given: the configuration, the
// process's arguments, the slots it fills, and a way to reach the UI thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/app.hpp"
#include "desktop/config/app_config.hpp"

namespace zarn::desktop {

// What a facility's initialisation sees and may set.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  virtual const config::AppContext& context() const = 0;
  // The facility's section of the configuration (null when it has none).
  virtual const nlohmann::ordered_json& section(const std::string& key) const = 0;
  virtual std::vector<std::string> args() const = 0;

  virtual void set_clipboard(std::unique_ptr<Clipboard> facility) = 0;
  virtual void set_autostart(std::unique_ptr<Autostart> facility) = 0;
  virtual void set_deep_link(std::unique_ptr<DeepLink> facility) = 0;
  virtual void set_updater(std::unique_ptr<UpdaterFacility> facility) = 0;
  virtual void set_tray_position(std::unique_ptr<TrayPosition> facility) = 0;
  // Keeps an object alive for the life of the application.
  virtual void keep(std::shared_ptr<void> object) = 0;
  // Runs `work` on the UI thread with the application, once the loop runs
  // (work that comes earlier waits for it). False once the application has
  // begun to end: the work will never run.
  virtual bool post(std::function<void(App&)> work) = 0;
  // This process ends start-up here: another instance took over.
  virtual void hand_over() = 0;
};

}  // namespace zarn::desktop
