// Reads lines from standard input and prints, for each, one JSON object on a
// line of its own: {"ok":"<debug text>"} or {"err":"<error text>"}.
// Lines end at "\n" only; one "\r" before it is dropped; a final "\n" starts
// no further line.

#include <cstdio>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "zarn/control/json.hpp"
#include "zarn/control/protocol.hpp"
#include "zarn/control/utf8.hpp"

namespace {

void emit(std::string& out, std::string_view key, std::string_view text) {
  out += "{\"";
  out += key;
  out += "\":";
  zarn::json::append_quoted(out, text);
  out += "}\n";
}

void decode_line(std::string& out, std::string_view line) {
  if (auto bad = zarn::first_invalid_utf8(line)) {
    emit(out, "err", "invalid UTF-8 at byte offset " + std::to_string(*bad));
    return;
  }
  auto msg = zarn::control::decode_server_msg(line);
  if (msg)
    emit(out, "ok", zarn::control::debug_text(*msg));
  else
    emit(out, "err", msg.error().message());
}

}  // namespace

int main() {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::string input;
  char buf[65536];
  for (;;) {
    std::size_t n = std::fread(buf, 1, sizeof buf, stdin);
    if (n == 0) break;
    input.append(buf, n);
  }
  std::string out;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\n', start);
    std::size_t next = end == std::string::npos ? input.size() : end + 1;
    std::string_view line(input.data() + start, (end == std::string::npos ? input.size() : end) - start);
    if (end != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    decode_line(out, line);
    start = next;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return 0;
}
