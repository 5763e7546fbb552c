#include "shell/commands.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>
#include <variant>

#include "engine/engine.hpp"
#include "runtime/guarded.hpp"
#include "shell/hooks.hpp"
#include "shell/launch.hpp"
#include "shell/panel_state.hpp"
#include "shell/settings.hpp"
#include "shell/update_checks.hpp"
#include "zarn/control/folders.hpp"
#include "zarn/files.hpp"

namespace zarn::shell {

namespace {

using desktop::Invocation;
using EnginePtr = std::shared_ptr<engine::Engine>;

std::string argument_error(const std::string& command, const char* key, std::string_view why) {
  return "invalid argument `" + std::string(key) + "` for command `" + command + "`: " + std::string(why);
}

// ---- the table's columns ----

// What a command takes from its arguments.
struct Arguments {
  enum class Kind { none, text, limit } kind = Kind::none;
  const char* key = nullptr;
};
constexpr Arguments no_arguments{};
constexpr Arguments text_under(const char* key) { return {Arguments::Kind::text, key}; }
constexpr Arguments limit_number{Arguments::Kind::limit, "limit"};

using Argument = std::variant<std::monostate, std::string, std::optional<std::uint64_t>>;

// A command's decoded input; `engine` is set only for commands that need it.
struct Request {
  desktop::App& app;
  ShellState& state;
  Invocation call;
  Argument argument;
  EnginePtr engine;
};

// Answers on the UI thread, inside handle_command.
using AtOnce = void (*)(Request&);
// Runs as a task; decoding and the engine look-up happen inside it too.
using Task = asio::awaitable<void> (*)(Request);

struct Command {
  std::string_view name;
  Arguments arguments;
  bool needs_engine;
  std::variant<AtOnce, Task> handler;
};

tl::expected<Argument, std::string> decode(const Arguments& arguments, const Invocation& call) {
  switch (arguments.kind) {
    case Arguments::Kind::none:
      return Argument{};
    case Arguments::Kind::text:
      return text_argument(call, arguments.key).map([](std::string v) { return Argument{std::move(v)}; });
    case Arguments::Kind::limit:
      return limit_argument(call).map([](std::optional<std::uint64_t> v) { return Argument{v}; });
  }
  return Argument{};
}

// The arguments, then the engine (as the bridge does for registered state);
// nullopt once the call was rejected.
std::optional<Request> prepare(const Command& command, desktop::App& app, ShellState& state, Invocation call) {
  auto argument = decode(command.arguments, call);
  if (!argument) {
    call.reject(argument.error());
    return std::nullopt;
  }
  EnginePtr engine;
  if (command.needs_engine) {
    engine = state.engine();
    if (!engine) {
      call.reject(missing_state_text(call.command, "engine"));
      return std::nullopt;
    }
  }
  return Request{app, state, std::move(call), std::move(*argument), std::move(engine)};
}

const std::string& text_of(const Request& r) { return std::get<std::string>(r.argument); }

template <typename T, typename E>
void answer(const Invocation& call, const tl::expected<T, E>& r) {
  if (r) return call.resolve(nullptr);
  if constexpr (std::is_same_v<E, std::string>) {
    call.reject(r.error());
  } else {
    call.reject(r.error().message());
  }
}

// ---- the handlers ----

void on_disclosure_seen(Request& r) { r.call.resolve(disclosure_seen()); }

void on_accept_disclosure(Request& r) { answer(r.call, accept_disclosure()); }

void on_take_ticket(Request& r) {
  auto ticket = r.state.panel.take_ticket();
  ticket ? r.call.resolve(*ticket) : r.call.resolve(nullptr);
}

void on_open_player(Request& r) { answer(r.call, open_in_vlc(text_of(r))); }

void on_copy_link(Request& r) { answer(r.call, r.app.clipboard().write_text(text_of(r))); }

void on_update_available(Request& r) {
  auto version = update_available(r.state);
  version ? r.call.resolve(*version) : r.call.resolve(nullptr);
}

void on_open_diagnostics(Request& r) { answer(r.call, open_diagnostics()); }

void on_quit(Request& r) {
  quit(r.app, r.state);
  r.call.resolve(nullptr);
}

asio::awaitable<void> on_install_update(Request r) {
  auto installed = co_await install_update(r.app, r.state);
  // On success the program ends or restarts; an answer would never be read.
  if (!installed) r.call.reject(installed.error());
}

void on_sharing_limit(Request& r) {
  auto limit = r.engine->sharing_limit();
  limit ? r.call.resolve(*limit) : r.call.resolve(nullptr);
}

void on_set_sharing_limit(Request& r) {
  const auto v = std::get<std::optional<std::uint64_t>>(r.argument);
  if (v && !sharing_limit_in_range(*v)) return r.call.reject(limit_range_text);
  // The disk work waits for the disk, which the UI thread must never do. The
  // saves keep their order, so the last limit asked for is the one kept.
  std::weak_ptr<engine::Engine> weak = r.engine;  // the engine's owner decides how long it lives
  r.state.panel.settings_saves().post(r.app.executor(), [weak, v, call = r.call, path = settings_path()] {
    if (auto saved = save_settings(Settings{v}, path); !saved) {
      return call.reject("Couldn't save the limit: " + saved.error().message());
    }
    // Only a saved limit reaches the engine.
    if (auto engine = weak.lock()) engine->set_sharing_limit(v);
    call.resolve(nullptr);
  });
}

void on_snapshot(Request& r) { r.call.resolve(r.engine->snapshot().serialize()); }

asio::awaitable<void> on_play(Request r) {
  // The operation is made before it is awaited: GCC 12 may destroy a
  // temporary inside a co_await expression twice.
  auto operation = r.engine->play(std::get<std::string>(std::move(r.argument)));
  auto played = co_await std::move(operation);
  played ? r.call.resolve(nullptr) : r.call.reject(played.error());
}

asio::awaitable<void> on_stop(Request r) {
  auto operation = r.engine->stop(std::get<std::string>(std::move(r.argument)));
  auto stopped = co_await std::move(operation);
  stopped ? r.call.resolve(nullptr) : r.call.reject(stopped.error());
}

// The page's fourteen commands.
const std::array<Command, 14> commands{{
    {"disclosure_seen", no_arguments, false, AtOnce{on_disclosure_seen}},
    {"accept_disclosure", no_arguments, false, AtOnce{on_accept_disclosure}},
    {"take_ticket", no_arguments, false, AtOnce{on_take_ticket}},
    {"open_player", text_under("url"), false, AtOnce{on_open_player}},
    {"copy_link", text_under("url"), false, AtOnce{on_copy_link}},
    {"update_available", no_arguments, false, AtOnce{on_update_available}},
    {"open_diagnostics", no_arguments, false, AtOnce{on_open_diagnostics}},
    {"quit", no_arguments, false, AtOnce{on_quit}},
    {"install_update", no_arguments, false, Task{on_install_update}},
    {"sharing_limit", no_arguments, true, AtOnce{on_sharing_limit}},
    {"set_sharing_limit", limit_number, true, AtOnce{on_set_sharing_limit}},
    {"snapshot", no_arguments, true, AtOnce{on_snapshot}},
    {"play", text_under("ticket"), true, Task{on_play}},
    {"stop", text_under("stream"), true, Task{on_stop}},
}};

asio::awaitable<void> run_task(const Command& command, desktop::App& app, ShellState& state, Invocation call) {
  auto request = prepare(command, app, state, std::move(call));
  if (!request) co_return;
  auto operation = std::get<Task>(command.handler)(std::move(*request));
  co_await std::move(operation);
}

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
  // A number past 64 bits is a whole one above any range, whether written
  // in digits or, as the page writes 1e21 and up, with an exponent: it
  // stands as the largest, which the range check then refuses.
  constexpr double past_64_bits = 18446744073709551616.0;
  if (value.is_number_float() && value.get<double>() >= past_64_bits) {
    return std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max());
  }
  return tl::unexpected(argument_error(call.command, key, "expected a non-negative integer or null"));
}

std::string missing_state_text(const std::string& command, const char* state) {
  return "command `" + command + "` needs the " + std::string(state) + ", which is not registered";
}

void quit(desktop::App& app, ShellState& state) {
  state.begin_quit();
  app.spawn([](desktop::App& app, ShellState& state) -> asio::awaitable<void> {
    co_await shutdown_engine(state);
    app.exit(0);
  }(app, state));
}

bool handle_command(desktop::App& app, ShellState& state, desktop::Invocation call) {
  auto command = std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return c.name == call.command; });
  if (command == commands.end()) return false;
  if (std::holds_alternative<Task>(command->handler)) {
    app.spawn(run_task(*command, app, state, std::move(call)));
  } else if (auto request = prepare(*command, app, state, std::move(call))) {
    std::get<AtOnce>(command->handler)(*request);
  }
  return true;
}

asio::awaitable<void> shutdown_engine(ShellState& state) {
  auto engine = state.engine();
  // Quitting and installing run only after setup registered the engine.
  if (!engine) log::fatal("state not managed: engine");
  co_await engine->shutdown();
}

}  // namespace zarn::shell
