#pragma once
// Single instance: one running copy of the application per user and data
// folder. The first launch becomes the primary and serves a local endpoint;
// a later launch connects to it, hands over its arguments (program path
// first) and its working folder, waits for the primary's acknowledgement and
// then ends, before it has created any window.
//
//   Linux:   a Unix socket file in the user's private runtime folder
//            (control::socket_path), so no other user can take the name.
//            Both sides check the other's credentials (SO_PEERCRED): the
//            peer's uid must be ours or root. The primary holds a lock file
//            beside it, which lets it replace a socket file left by a
//            primary that died.
//   Windows: a named pipe created with FILE_FLAG_FIRST_PIPE_INSTANCE and a
//            DACL that admits the current user only; the second launch
//            checks that the pipe's owner is its own user, and lets the
//            primary take the foreground before it hands over.
//
// Wire format, one exchange per connection: the second launch writes one
// JSON object {"args": [...], "cwd": "..."} followed by "\n"; the primary
// hands it to the callback and answers "ok\n" when the callback took it, or
// "closing\n" when the primary is ending and took nothing. A launch told
// "closing" waits for the primary to go and takes its place.
//
// Typical use in main, before any window exists:
//
//   auto got = SingleInstance::acquire(
//       {single_instance_name(control::data_dir()), process_arguments(), current_directory()},
//       [&](std::vector<std::string> args, std::string cwd) { return post_to_ui_thread(...); });
//   if (!got) { log; run without single instance }
//   else if (std::holds_alternative<HandedOver>(*got)) return 0;
//   else keep std::get<SingleInstance>(*got) alive for the life of the app.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "zarn/error.hpp"

namespace zarn::desktop {

// What a second launch hands over.
struct LaunchMessage {
  std::vector<std::string> args;  // program path first; UTF-8 (WTF-8 on Windows)
  std::string cwd;

  friend bool operator==(const LaunchMessage&, const LaunchMessage&) = default;
};

// One line of JSON with its "\n". Bytes that are not UTF-8 become U+FFFD.
std::string encode_launch_message(const LaunchMessage& message);
// Reads one line (the "\n" optional); fails on anything that is not exactly
// an object with a string array "args" and a string "cwd".
Result<LaunchMessage> decode_launch_message(std::string_view line);

// The endpoint name for this user and data folder: on Linux the socket
// file's name "zarn-instance-<uid>-<16 hex>", on Windows
// "\\.\pipe\zarn-instance-<user SID>-<16 hex>", the hex digits hashing the
// data folder's path.
std::string single_instance_name(const std::filesystem::path& data_dir);

// This process's own arguments, program path first (Linux: /proc/self/cmdline;
// Windows: the command line split as the C runtime does, converted to UTF-8).
std::vector<std::string> process_arguments();
// This process's working folder, as UTF-8; empty when it cannot be read.
std::string current_directory();

// The second launch ended here: the primary has the arguments. Exit with 0.
struct HandedOver {};

class SingleInstance {
 public:
  // Runs on the primary's serving thread, one call per second launch, in the
  // order they arrive. Post the work to the UI thread; don't block here.
  // Gives false when the launch can no longer be served (the primary is
  // ending): that launch is then told so instead of "ok".
  using Callback = std::function<bool(std::vector<std::string> args, std::string cwd)>;

  struct Options {
    std::string name;  // from single_instance_name
    std::vector<std::string> args;
    std::string cwd;
    // How long a second launch waits for the primary's acknowledgement, and
    // how long the primary waits for a connected launch's message.
    std::chrono::milliseconds timeout{5000};
    // How long a launch waits for a primary that is ending to go: room for a
    // quit that waits its full limit on the engine, and the teardown after.
    std::chrono::milliseconds ending_limit{30000};
  };

  // Becomes the primary (and starts serving) or hands over to the running
  // one; a primary that is ending is waited for, up to `ending_limit`, and
  // then replaced. Fails when the endpoint belongs to another user, when the
  // primary does not acknowledge or end in time, or on a system error; the
  // caller may then run on as a lone instance.
  static Result<std::variant<SingleInstance, HandedOver>> acquire(Options options, Callback callback);

  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) noexcept;
  // Stops serving and joins the serving thread (waits for a running callback).
  ~SingleInstance();

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarn::desktop
