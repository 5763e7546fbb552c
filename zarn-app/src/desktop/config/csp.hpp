#pragma once
// The content security policy the page's documents are served with.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::desktop::config {

// A policy directive: its name and its sources, in order.
struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};
using Csp = std::vector<CspDirective>;

std::string to_string(const Csp& csp);

// `csp` with "'self'" and `scripts` added to "script-src" (the directive is
// appended when missing) and, when there are any, `styles` to "style-src".
Csp with_hashes(Csp csp, std::span<const std::string_view> scripts, std::span<const std::string_view> styles);

}  // namespace zarn::desktop::config
