#pragma once
// The seam's link facility: the "zarn://" links of this launch and of later
// ones.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zarn/error.hpp"

namespace zarn::desktop {

// URL-scheme links ("zarn://").
class DeepLink {
 public:
  virtual ~DeepLink() = default;
  // The URLs the program was launched with (nothing when none).
  virtual Result<std::optional<std::vector<std::string>>> launch_urls() = 0;
  // Called with the URL texts of each new link.
  virtual void on_open_url(std::function<void(const std::vector<std::string>& urls)> handler) = 0;
  // A second launch's arguments (program path first): announced as a new
  // link when the only argument besides the path is a "zarn" URL. Gives the
  // URLs it announced (none when it announced nothing).
  virtual std::vector<std::string> handle_cli_arguments(const std::vector<std::string>& args) = 0;
};

}  // namespace zarn::desktop
