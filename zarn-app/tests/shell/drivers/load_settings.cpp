// load-settings FILE...: for each file, one line of JSON with the limit the
// application would load from it: {"file":"<path as given>","limit":N|null}.

#include <cstdio>
#include <string>

#include "shell/settings.hpp"
#include "zarn/control/json.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const auto limit = zarn::shell::load_sharing_limit(std::filesystem::path(argv[i]));
    std::string line = "{\"file\":";
    zarn::json::append_quoted(line, argv[i]);
    line += ",\"limit\":";
    line += limit ? std::to_string(*limit) : "null";
    line += "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
