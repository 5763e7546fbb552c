/*
 * Finds the engine executable beside the running program and starts it through the platform's
 * start_engine_process. It also writes the text of a failed attempt to the data folder's error
 * log. path_text turns paths into UTF-8 for messages.
 */
#include "engine/launch.hpp"

#include <fstream>

#include "platform/executable.hpp"
#include "zarn/control/folders.hpp"
#ifdef _WIN32
#include "zarn/control/wide.hpp"
#endif

namespace zarn::engine {

std::string path_text(const std::filesystem::path& p) {
#ifdef _WIN32
  return control::to_utf8(std::wstring_view(p.native()));
#else
  return p.native();
#endif
}

std::filesystem::path engine_file_name() {
#ifdef _WIN32
  return "zarn.exe";
#else
  return "zarn";
#endif
}

Result<std::filesystem::path> engine_path() {
  auto exe = platform::current_executable();
  if (!exe) return fail(exe.error());
  // A bare file name has no parent path, so without this check the engine would be looked up
  // relative to the working directory.
  if (!exe->has_parent_path()) return fail("no directory for " + path_text(*exe));
  return exe->parent_path() / engine_file_name();
}

Result<EngineProcess> spawn_daemon() {
  auto engine = engine_path();
  if (!engine) return fail(engine.error());
  return spawn_daemon_at(*engine);
}

Result<EngineProcess> spawn_daemon_at(const std::filesystem::path& engine) {
  return detail::start_engine_process(engine);
}

void write_error_log(const std::string& text) {
  std::ofstream out(control::data_dir() / "engine-error.log", std::ios::binary | std::ios::trunc);
  if (!out) return;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace zarn::engine
