#include <cstring>

#include "zarn/error.hpp"

namespace zarn {

std::string os_message(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
  if (s.empty()) s = "Unknown error";
  return s;
}

}  // namespace zarn
