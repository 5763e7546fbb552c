#include "shell/commands.hpp"

#include <array>
#include <string_view>

#include "shell/engine_commands.hpp"
#include "shell/hooks.hpp"
#include "shell/launch.hpp"
#include "shell/panel_state.hpp"
#include "shell/update_checks.hpp"
#include "zarn/control/folders.hpp"
#include "zarn/files.hpp"

namespace zarn::shell {

namespace {

using desktop::Invocation;

std::string argument_error(const std::string& command, const char* key, std::string_view why) {
  return "invalid argument `" + std::string(key) + "` for command `" + command + "`: " + std::string(why);
}

// Commands that answer on the UI thread, inside handle_command.
void ui_command(desktop::App& app, const Invocation& call) {
  const std::string& name = call.command;
  if (name == "disclosure_seen") {
    call.resolve(disclosure_seen());
  } else if (name == "accept_disclosure") {
    auto r = accept_disclosure();
    r ? call.resolve(nullptr) : call.reject(r.error());
  } else if (name == "take_ticket") {
    auto ticket = app.panel_state().take_ticket();
    ticket ? call.resolve(*ticket) : call.resolve(nullptr);
  } else if (name == "open_player") {
    auto url = text_argument(call, "url");
    if (!url) return call.reject(url.error());
    auto r = open_in_vlc(*url);
    r ? call.resolve(nullptr) : call.reject(r.error());
  } else if (name == "copy_link") {
    auto url = text_argument(call, "url");
    if (!url) return call.reject(url.error());
    auto r = app.clipboard().write_text(*url);
    r ? call.resolve(nullptr) : call.reject(r.error().message());
  } else if (name == "update_available") {
    auto version = update_available(app);
    version ? call.resolve(*version) : call.resolve(nullptr);
  } else if (name == "open_diagnostics") {
    auto r = open_diagnostics();
    r ? call.resolve(nullptr) : call.reject(r.error());
  } else if (name == "quit") {
    app.spawn(quit_app(app));
    call.resolve(nullptr);
  }
}

asio::awaitable<void> install_task(desktop::App& app, Invocation call) {
  auto r = co_await install_update(app);
  // On success the program ends or restarts; an answer would never be read.
  if (!r) call.reject(r.error());
}

constexpr std::array<std::string_view, 8> ui_commands{
    "disclosure_seen", "accept_disclosure", "take_ticket", "open_player",
    "copy_link",       "update_available",  "open_diagnostics", "quit"};

}  // namespace

std::filesystem::path disclosure_marker_path() { return control::diag_dir() / "seen-disclosure"; }

bool disclosure_seen() { return files::path_exists(disclosure_marker_path()); }

tl::expected<void, std::string> accept_disclosure() {
  const auto path = disclosure_marker_path();
  if (auto r = files::create_folders(path.parent_path()); !r) return tl::unexpected(r.error().message());
  // Whatever stands at the path is replaced, never opened: a FIFO there
  // would block the UI thread.
  auto temporary = path;
  temporary += ".tmp";
  if (auto r = files::replace_file(path, temporary, "1"); !r) return tl::unexpected(r.error().message());
  return {};
}

tl::expected<void, std::string> open_diagnostics() {
  const auto folder = control::diag_dir();
  if (auto r = files::create_folders(folder); !r) return tl::unexpected("Couldn't open the folder: " + r.error().message());
  return open_folder(folder);
}

tl::expected<std::string, std::string> text_argument(const Invocation& call, const char* key) {
  if (!call.args.is_object() || !call.args.contains(key)) {
    return tl::unexpected(argument_error(call.command, key, "missing required key " + std::string(key)));
  }
  const auto& value = call.args[key];
  if (!value.is_string()) return tl::unexpected(argument_error(call.command, key, "expected a string"));
  return value.get<std::string>();
}

tl::expected<std::optional<std::uint64_t>, std::string> limit_argument(const Invocation& call) {
  constexpr const char* key = "limit";
  if (!call.args.is_object() || !call.args.contains(key)) return std::optional<std::uint64_t>{};
  const auto& value = call.args[key];
  if (value.is_null()) return std::optional<std::uint64_t>{};
  // Integers without fraction or exponent arrive as integer numbers; the
  // others (1.5, 2e6, beyond 64 bits) as floating-point ones.
  if (value.is_number_unsigned()) return std::optional<std::uint64_t>(value.get<std::uint64_t>());
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(value.get<std::int64_t>()));
  }
  return tl::unexpected(argument_error(call.command, key, "expected a non-negative integer or null"));
}

std::string missing_state_text(const std::string& command, const char* state) {
  return "command `" + command + "` needs the " + std::string(state) + ", which is not registered";
}

asio::awaitable<void> quit_app(desktop::App& app) {
  co_await shutdown_engine(app);
  app.exit(0);
}

bool handle_command(desktop::App& app, desktop::Invocation call) {
  const std::string& name = call.command;
  for (auto ui : ui_commands) {
    if (name == ui) {
      ui_command(app, call);
      return true;
    }
  }
  if (name == "install_update") {
    app.spawn(install_task(app, std::move(call)));
    return true;
  }
  return engine_command(app, std::move(call));
}

}  // namespace zarn::shell
