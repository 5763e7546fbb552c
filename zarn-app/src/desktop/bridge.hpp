#pragma once
// The native end of the page's bridge: decodes one call, checks it against
// the permission tables, and runs it (an application command through the
// command hook, or one of the framework's own commands). Free of any window
// system, so it is tested on its own.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/app.hpp"
#include "desktop/listeners.hpp"
#include "desktop/config/app_config.hpp"

namespace zarn::desktop {

// What the framework's window commands act on: the calling page's window.
class BridgeWindow {
 public:
  virtual ~BridgeWindow() = default;
  virtual Window& window() = 0;
  virtual Listeners& listeners() = 0;
  virtual double scale_factor() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<bool> is_focused() = 0;
  // Logical pixels.
  virtual Result<void> set_size(double width, double height) = 0;
  virtual Result<void> close() = 0;
};

// An answer to the page: ok=true resolves its promise with the value, ok=false
// rejects it with the value. Called at most once, from any thread.
using Reply = std::function<void(bool ok, nlohmann::ordered_json value)>;

class Bridge {
 public:
  Bridge(const config::AppContext& context, const Hooks& hooks, App& app)
      : context_(context), hooks_(hooks), app_(app) {}

  // One message from the page in `window`; `own_origin` tells whether the
  // web view reports the page's document as ours.
  void handle(BridgeWindow& window, bool own_origin, const nlohmann::json& message, Reply reply);

 private:
  const config::AppContext& context_;
  const Hooks& hooks_;
  App& app_;
};

// The names of the commands the framework runs itself ("plugin:window|show",
// ...); every other "plugin:" command is answered as not found.
std::vector<std::string_view> framework_command_names();

// The JavaScript that delivers `event` to the listener ids of one page.
std::string event_script(const std::set<std::uint64_t>& ids, std::string_view event,
                         const nlohmann::ordered_json& payload);

// The JavaScript after which the page sends back the message that
// settled_token reads `token` from: run after delivered events, it tells
// that the page has handled them. Not a command: it is never checked
// against the permission tables or answered with anything but null.
std::string settled_script(std::uint64_t token);
std::optional<std::uint64_t> settled_token(const nlohmann::json& message);

}  // namespace zarn::desktop
