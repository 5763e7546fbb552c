/*
 * Builds and renders content security policies. `with_hashes` adds "'self'" and hash sources to
 * script-src and, when styles are given, style-src, creating either directive at the end when
 * absent. `to_string` joins directives with "; " and sources with spaces.
 */
#include "desktop/config/csp.hpp"

#include <algorithm>

namespace zarn::desktop::config {

std::string to_string(const Csp& csp) {
  std::string out;
  for (const auto& d : csp) {
    // Example: script-src ['self', h1] then img-src [] renders as "script-src 'self' h1; img-src".
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

namespace {

CspDirective& directive(Csp& csp, const std::string& name) {
  auto it = std::find_if(csp.begin(), csp.end(), [&](const CspDirective& d) { return d.name == name; });
  if (it != csp.end()) return *it;
  csp.push_back({name, {}});
  return csp.back();
}

void add(CspDirective& d, std::string_view source) {
  // A source already present is skipped, so a repeated hash appears once.
  if (std::find(d.sources.begin(), d.sources.end(), source) == d.sources.end()) d.sources.emplace_back(source);
}

}  // namespace

Csp with_hashes(Csp csp, std::span<const std::string_view> scripts, std::span<const std::string_view> styles) {
  auto& script_src = directive(csp, "script-src");
  add(script_src, "'self'");
  for (auto h : scripts) add(script_src, h);
  if (!styles.empty()) {
    auto& style_src = directive(csp, "style-src");
    add(style_src, "'self'");
    for (auto h : styles) add(style_src, h);
  }
  return csp;
}

}  // namespace zarn::desktop::config
