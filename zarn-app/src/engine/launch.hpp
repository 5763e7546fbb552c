#pragma once
// Launching the engine and the two files the supervisor keeps in the data
// folder: "daemon.log" (the engine's standard error) and "engine-error.log"
// (the text of the last failed attempt).

#include <filesystem>
#include <string>

#include "zarn/error.hpp"

namespace zarn::engine {

// Starts the engine file beside our own executable with the argument
// "daemon", its standard error on "daemon.log", without a console window.
Result<void> spawn_daemon();
// The same with an explicit engine file.
Result<void> spawn_daemon_at(const std::filesystem::path& engine);

// The engine file's name on this platform: "zarn.exe" or "zarn".
std::filesystem::path engine_file_name();
// The engine file beside the running executable.
Result<std::filesystem::path> engine_path();

// Writes `text` (no line end) to "engine-error.log", truncating it. The data
// folder is not created; failures are ignored.
void write_error_log(const std::string& text);

// A path as UTF-8 text, for error messages.
std::string path_text(const std::filesystem::path& p);

namespace detail {
// The running executable's path.
Result<std::filesystem::path> current_executable();
// Opens data_dir/daemon.log (creating data_dir first) and starts `engine`;
// the platform parts.
Result<void> start_engine_process(const std::filesystem::path& engine);
}  // namespace detail

}  // namespace zarn::engine
