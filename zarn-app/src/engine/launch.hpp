#pragma once
// Launching the engine and the two files the supervisor keeps in the data
// folder: "daemon.log" (the engine's standard error) and "engine-error.log"
// (the text of the last failed attempt).

#include <filesystem>
#include <functional>
#include <string>

#include "zarn/error.hpp"

namespace zarn::engine {

// The engine process this program started. Dropping it neither waits for
// the process nor ends it.
class EngineProcess {
 public:
  EngineProcess(unsigned long pid, std::function<bool()> running, std::function<Result<void>()> end)
      : pid_(pid), running_(std::move(running)), end_(std::move(end)) {}

  unsigned long pid() const { return pid_; }
  // Whether the process has not ended yet.
  bool running() const { return running_ && running_(); }
  // Has the system end it at once (nothing to do once it has ended);
  // `running` turns false when it is gone.
  Result<void> end() const {
    if (!end_) return fail("this process cannot be ended from here");
    return end_();
  }

 private:
  unsigned long pid_;
  std::function<bool()> running_;
  std::function<Result<void>()> end_;
};

// Starts the engine file beside our own executable with the argument
// "daemon", its standard error on "daemon.log", without a console window.
Result<EngineProcess> spawn_daemon();
// The same with an explicit engine file.
Result<EngineProcess> spawn_daemon_at(const std::filesystem::path& engine);

// The engine file's name on this platform: "zarn.exe" or "zarn".
std::filesystem::path engine_file_name();
// The engine file beside the running executable.
Result<std::filesystem::path> engine_path();

// Writes `text` (no line end) to "engine-error.log", truncating it. The data
// folder is not created; failures are ignored.
void write_error_log(const std::string& text);

// A path as (generalized) UTF-8 text, for error messages. Never fails: an
// unpaired surrogate in a Windows path becomes its three WTF-8 bytes.
std::string path_text(const std::filesystem::path& p);

namespace detail {
// Opens data_dir/daemon.log (creating data_dir first) and starts `engine`;
// the platform parts.
Result<EngineProcess> start_engine_process(const std::filesystem::path& engine);
}  // namespace detail

}  // namespace zarn::engine
