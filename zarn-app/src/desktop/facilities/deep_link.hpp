#pragma once
// URL-scheme links: the "zarn://" links the program was launched with, the
// new-URL notification for links handed over by a second launch, and the
// registration of the scheme for the current user.
//
//   Windows: HKCU\Software\Classes\<scheme> with "URL Protocol" and
//            shell\open\command = "\"<exe>\" \"%1\"".
//   Linux:   <XDG_DATA_HOME or ~/.local/share>/applications/
//            com.vantolquesmire.zarn.desktop with
//            MimeType=x-scheme-handler/<scheme>; and Exec=<exe> %u, made
//            the user's default for x-scheme-handler/<scheme> in
//            <XDG_CONFIG_HOME or ~/.config>/mimeapps.list, and the user's
//            desktop database refreshed when either changed.
//
// A URL here is its text form: the scheme in lower case followed by the rest
// of the argument unchanged.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app.hpp"
#include "zarn/error.hpp"

namespace zarn::desktop {

// The links a launch's arguments (program path first) carry: the text form
// of every argument after the path that is a URL of `scheme` (compared
// without regard to case, as URL schemes are; a URL holds no blanks or
// control characters), in order.
std::vector<std::string> launch_links(const std::vector<std::string>& args, std::string_view scheme);
// The links a second launch hands over: its launch links, but only when the
// link is the one argument after the path.
std::vector<std::string> second_launch_links(const std::vector<std::string>& args, std::string_view scheme);

class DeepLinkService final : public DeepLink {
 public:
  // `process_args`: this process's arguments; their launch links are the
  // launch URLs.
  DeepLinkService(std::string scheme, const std::vector<std::string>& process_args);

  // Nothing when the program was launched without such URLs.
  Result<std::optional<std::vector<std::string>>> launch_urls() override;
  // Subscribes; handlers run on the thread that calls handle_cli_arguments.
  // Links announced before the first subscription are delivered to it then.
  void on_open_url(std::function<void(const std::vector<std::string>& urls)> handler) override;
  // Announces the second launch's links, if any, and gives them.
  std::vector<std::string> handle_cli_arguments(const std::vector<std::string>& args) override;

 private:
  std::string scheme_;
  std::vector<std::string> launch_;
  std::mutex mutex_;
  std::vector<std::function<void(const std::vector<std::string>&)>> handlers_;
  std::vector<std::vector<std::string>> pending_;
};

// Registers `exe` as the current user's handler of `scheme`. Idempotent:
// an identical registration is left untouched.
Result<void> register_url_scheme(std::string_view scheme, const std::filesystem::path& exe);
// Removes that registration; nothing there is not an error.
Result<void> unregister_url_scheme(std::string_view scheme);

}  // namespace zarn::desktop
