#pragma once
// Diagnostics of the desktop layer: one line on standard error.

#include <cstdio>
#include <string>

namespace zarn::desktop {

inline void log_warning(const std::string& text) { std::fprintf(stderr, "zarn: warning: %s\n", text.c_str()); }

}  // namespace zarn::desktop
