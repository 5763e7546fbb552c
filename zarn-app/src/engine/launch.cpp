#include "engine/launch.hpp"

#include <fstream>

#include "zarn/control/folders.hpp"

namespace zarn::engine {

std::string path_text(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

std::filesystem::path engine_file_name() {
#ifdef _WIN32
  return "zarn.exe";
#else
  return "zarn";
#endif
}

Result<std::filesystem::path> engine_path() {
  auto exe = detail::current_executable();
  if (!exe) return fail(exe.error());
  if (!exe->has_parent_path()) return fail("no directory for " + path_text(*exe));
  return exe->parent_path() / engine_file_name();
}

Result<void> spawn_daemon() {
  auto engine = engine_path();
  if (!engine) return fail(engine.error());
  return spawn_daemon_at(*engine);
}

Result<void> spawn_daemon_at(const std::filesystem::path& engine) { return detail::start_engine_process(engine); }

void write_error_log(const std::string& text) {
  std::ofstream out(control::data_dir() / "engine-error.log", std::ios::binary | std::ios::trunc);
  if (!out) return;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace zarn::engine
