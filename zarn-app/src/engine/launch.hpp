#pragma once
// Launching the engine, finding a process again by its identity, and the two
// files the supervisor keeps in the data folder: "daemon.log" (the engine's
// standard error) and "engine-error.log" (the text of the last failed
// attempt).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "zarn/error.hpp"

namespace zarn::engine {

// What tells a process apart from every other one, before and after it:
// its id, which the system gives to another process once it has ended, and
// when it started, which that other process does not share. `started` is the
// system's own measure as text, only ever compared: on Linux the boot's id
// and the start time in clock ticks after boot (field 22 of
// /proc/<pid>/stat), on Windows the creation time from GetProcessTimes.
struct ProcessIdentity {
  unsigned long pid = 0;
  std::string started;
  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// The engine process this program started, or one it found again by its
// identity. Dropping it neither waits for the process nor ends it.
class EngineProcess {
 public:
  EngineProcess(unsigned long pid, std::function<bool()> running, std::function<Result<void>()> end,
                std::optional<ProcessIdentity> identity = std::nullopt)
      : pid_(pid), running_(std::move(running)), end_(std::move(end)), identity_(std::move(identity)) {}

  unsigned long pid() const { return pid_; }
  // Nothing when it could not be learnt (the process ended at once).
  const std::optional<ProcessIdentity>& identity() const { return identity_; }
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
  std::optional<ProcessIdentity> identity_;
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

// The process `identity` names, to be watched and ended as one this program
// started; nothing when no running process has that identity (it ended, or
// its id now belongs to another process).
std::optional<EngineProcess> find_process(const ProcessIdentity& identity);

namespace detail {
// Opens data_dir/daemon.log (creating data_dir first) and starts `engine`;
// the platform parts.
Result<EngineProcess> start_engine_process(const std::filesystem::path& engine);
}  // namespace detail

}  // namespace zarn::engine
