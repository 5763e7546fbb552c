/*
 * Turns one page message into one answer. Bridge::handle checks the {cmd, args} shape, then checks
 * the call against the permission tables for the window's label and origin. It then either looks
 * the name up in framework_commands or hands an application command to the command hook. Framework
 * handlers read their arguments through validators whose refusal text names the key and the
 * command, and answer() turns a window's Result into what the Reply resolves or rejects. It also
 * builds the scripts the native side evaluates in the page: event delivery, and the settled round
 * trip whose token settled_token reads back.
 */
#include "desktop/bridge.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <type_traits>

namespace zarn::desktop {

// For ids {3,7}, event "x" and payload 1, this gives
// window.__zarnEvent([3,7],{"event":"x","payload":1}); the ordered_json keeps event ahead of
// payload in the text.
std::string event_script(const std::set<std::uint64_t>& ids, std::string_view event,
                         const nlohmann::ordered_json& payload) {
  nlohmann::ordered_json message{{"event", event}, {"payload", payload}};
  // ASCII only: the text is evaluated as script, where U+2028 and friends
  // must not appear raw.
  return "window.__zarnEvent(" + nlohmann::json(ids).dump() + "," +
         message.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + ");";
}

namespace {

// What the page's bridge sends for settled_script: no command has this name.
constexpr std::string_view settled_name = "__settled";

}  // namespace

// The && guard makes the script do nothing on a page where __zarnSettled is not defined. Token 5
// gives window.__zarnSettled&&window.__zarnSettled(5);.
std::string settled_script(std::uint64_t token) {
  return "window.__zarnSettled&&window.__zarnSettled(" + std::to_string(token) + ");";
}

// Accepts only the shape the page's __zarnSettled posts: an object whose cmd is __settled and
// whose args object holds an unsigned integer token. Anything else gives nullopt, including a
// negative or fractional token, a missing args or args that is not an object.
std::optional<std::uint64_t> settled_token(const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  auto cmd = message.find("cmd");
  auto args = message.find("args");
  if (cmd == message.end() || *cmd != settled_name || args == message.end() || !args->is_object())
    return std::nullopt;
  auto token = args->find("token");
  if (token == args->end() || !token->is_number_unsigned()) return std::nullopt;
  return token->get<std::uint64_t>();
}

namespace {

// Used both for names missing from framework_commands and for application commands no hook
// accepts.
std::string not_found(const std::string& command) { return "command " + command + " not found"; }

// One call of a framework command: what its handler reads and acts on.
struct FrameworkCall {
  const std::string& command;
  const nlohmann::json& args;
  BridgeWindow& window;
  App& app;
  const config::AppContext& context;
};

// A handler's answer: the value the page's promise resolves with, or the text
// it is rejected with.
using Answer = tl::expected<nlohmann::ordered_json, std::string>;

// An argument as its handler takes it, or the refusal that names it.
template <typename T>
using Argument = tl::expected<T, std::string>;

// For key width of plugin:window|set_size this gives: invalid args `width` for command
// `plugin:window|set_size`: expected a positive number of logical pixels.
tl::unexpected<std::string> bad_argument(const FrameworkCall& call, const char* key, const char* what) {
  return tl::unexpected("invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + what);
}

// handle() has already checked that args is an object; nullptr means the key is absent.
const nlohmann::json* find_arg(const FrameworkCall& call, const char* key) {
  auto it = call.args.find(key);
  return it == call.args.end() ? nullptr : &*it;
}

// A missing key, a non-string and "" are all refused with the same text.
Argument<std::string> non_empty_string(const FrameworkCall& call, const char* key) {
  const auto* v = find_arg(call, key);
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty())
    return bad_argument(call, key, "expected a non-empty string");
  return v->get<std::string>();
}

Argument<std::uint64_t> listener_id(const FrameworkCall& call, const char* key) {
  const auto* v = find_arg(call, key);
  // The signed read comes before the unsigned one, so -1 is refused instead of being read as a
  // huge id.
  if (!v || !v->is_number_integer() || v->get<std::int64_t>() < 0)
    return bad_argument(call, key, "expected a listener id");
  return v->get<std::uint64_t>();
}

// The upper bound on logical sizes the page may ask for.
constexpr double max_logical_pixels = 100000;

Argument<double> logical_pixels(const FrameworkCall& call, const char* key) {
  const auto* v = find_arg(call, key);
  // A missing or non-numeric value becomes 0, which then fails the range check below.
  const double pixels = v && v->is_number() ? v->get<double>() : 0;
  // Written as a negation, so any value outside (0, 100000] is refused: 0.5 passes, while 0 and
  // 100001 fail.
  if (!(pixels > 0 && pixels <= max_logical_pixels)) return bad_argument(call, key, "expected a positive number of logical pixels");
  return pixels;
}

// Only JSON integers pass, so an x of 1.5 or "10" is refused.
Argument<std::int32_t> integer(const FrameworkCall& call, const char* key) {
  const auto* v = find_arg(call, key);
  if (!v || !v->is_number_integer()) return bad_argument(call, key, "expected an integer");
  return v->get<std::int32_t>();
}

nlohmann::ordered_json size_json(const PhysicalSize& s) { return {{"width", s.width}, {"height", s.height}}; }

// A window's result as the page's answer: its value (null for none), or its
// error's message.
template <typename T>
Answer answer(const Result<T>& result) {
  // An error answers with its message. A void result answers null, so the page's promise resolves
  // with null.
  if (!result) return tl::unexpected(result.error().message());
  if constexpr (std::is_void_v<T>)
    return nullptr;
  else
    return nlohmann::ordered_json(*result);
}

// Shared by listen and unlisten. These differ only in the id's key (handler or eventId, as the
// page script sends them) and in the Listeners member applied. The event is checked before the id,
// so a call missing both is refused for event.
Answer subscription(const FrameworkCall& call, const char* id_key,
                    void (Listeners::*change)(const std::string&, std::uint64_t)) {
  auto event = non_empty_string(call, "event");
  if (!event) return tl::unexpected(event.error());
  auto id = listener_id(call, id_key);
  if (!id) return tl::unexpected(id.error());
  (call.window.listeners().*change)(*event, *id);
  return nullptr;
}

Answer emit(const FrameworkCall& call) {
  auto event = non_empty_string(call, "event");
  if (!event) return tl::unexpected(event.error());
  const auto* payload = find_arg(call, "payload");
  // The payload is round-tripped through text to become an ordered_json. An absent payload is
  // emitted as null, and App::emit's Result becomes the answer.
  return answer(call.app.emit(*event, payload ? nlohmann::ordered_json::parse(payload->dump()) : nullptr));
}

// Width is checked before height, so only the first bad one is named.
Answer set_size(const FrameworkCall& call) {
  auto width = logical_pixels(call, "width");
  if (!width) return tl::unexpected(width.error());
  auto height = logical_pixels(call, "height");
  if (!height) return tl::unexpected(height.error());
  return answer(call.window.set_size(*width, *height));
}

Answer set_position(const FrameworkCall& call) {
  auto x = integer(call, "x");
  if (!x) return tl::unexpected(x.error());
  auto y = integer(call, "y");
  if (!y) return tl::unexpected(y.error());
  return answer(call.window.window().set_position(*x, *y));
}

// A plain function pointer lets the table be constexpr; the captureless lambdas in it convert to
// one.
struct FrameworkCommand {
  std::string_view name;
  Answer (*run)(const FrameworkCall&);
};

// The framework's own commands. Those of the plug-in facilities are never
// granted to the page, so none of them has a page-side handler here.
constexpr FrameworkCommand framework_commands[] = {
    {"plugin:event|listen", [](const FrameworkCall& c) { return subscription(c, "handler", &Listeners::add); }},
    {"plugin:event|unlisten", [](const FrameworkCall& c) { return subscription(c, "eventId", &Listeners::remove); }},
    {"plugin:event|emit", emit},
    {"plugin:app|name", [](const FrameworkCall& c) -> Answer { return c.context.package.name; }},
    {"plugin:app|version", [](const FrameworkCall& c) -> Answer { return c.context.package.version.text(); }},
    {"plugin:app|identifier", [](const FrameworkCall& c) -> Answer { return c.context.config.identifier; }},
    {"plugin:window|scale_factor", [](const FrameworkCall& c) -> Answer { return c.window.scale_factor(); }},
    {"plugin:window|inner_size", [](const FrameworkCall& c) { return answer(c.window.inner_size().map(size_json)); }},
    {"plugin:window|outer_size",
     [](const FrameworkCall& c) { return answer(c.window.window().outer_size().map(size_json)); }},
    {"plugin:window|is_visible", [](const FrameworkCall& c) { return answer(c.window.window().is_visible()); }},
    {"plugin:window|is_focused", [](const FrameworkCall& c) { return answer(c.window.is_focused()); }},
    {"plugin:window|set_size", set_size},
    {"plugin:window|show", [](const FrameworkCall& c) { return answer(c.window.window().show()); }},
    {"plugin:window|hide", [](const FrameworkCall& c) { return answer(c.window.window().hide()); }},
    {"plugin:window|set_focus", [](const FrameworkCall& c) { return answer(c.window.window().set_focus()); }},
    {"plugin:window|close", [](const FrameworkCall& c) { return answer(c.window.close()); }},
    {"plugin:window|set_position", set_position},
};

// Exact-name linear search over the table. Each path calls reply exactly once, synchronously on
// the calling thread.
void run_framework(const FrameworkCall& call, const Reply& reply) {
  const auto* found = std::find_if(std::begin(framework_commands), std::end(framework_commands),
                                   [&](const FrameworkCommand& c) { return c.name == call.command; });
  if (found == std::end(framework_commands)) return reply(false, not_found(call.command));
  auto result = found->run(call);
  if (result)
    reply(true, std::move(*result));
  else
    reply(false, std::move(result.error()));
}

}  // namespace

// The names come in table order.
std::vector<std::string_view> framework_command_names() {
  std::vector<std::string_view> names;
  for (const auto& c : framework_commands) names.push_back(c.name);
  return names;
}

void Bridge::handle(BridgeWindow& window, bool own_origin, const nlohmann::json& message, Reply reply) {
  // Only a string cmd can be looked up or checked; anything else is refused before args is read.
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    reply(false, "invalid bridge message");
    return;
  }
  const std::string command = message["cmd"].get<std::string>();
  // Absent args count as {}. Present args must be an object, so null or an array is refused.
  nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
  if (!args.is_object()) {
    reply(false, "the arguments of " + command + " must be an object");
    return;
  }

  // The check runs before any handler, with the window's label and whether the web view reports
  // the document as our own. A refusal answers with the error message.
  if (auto allowed = config::check_call(context_.permissions, command, window.window().label(), own_origin);
      !allowed) {
    reply(false, allowed.error().message());
    return;
  }

  // Framework commands are answered before handle() returns.
  if (!config::is_application_command(command)) {
    run_framework({command, args, window, app_, context_}, reply);
    return;
  }

  // The hook answers through `respond`, maybe later and from another thread;
  // when it declines the call, the bridge answers itself.
  auto shared = std::make_shared<Reply>(std::move(reply));
  // The hook gets its own copy of the call, since `message` is only borrowed for this frame.
  Invocation call;
  call.command = command;
  call.args = nlohmann::ordered_json::parse(args.dump());
  // Each copy of respond holds the shared Reply, so the Reply lives as long as the hook keeps any
  // copy, even past handle().
  call.respond = [shared](bool ok, nlohmann::ordered_json value) { (*shared)(ok, std::move(value)); };
  // Without a hook, or when the hook returns false, the page is told the command was not found.
  if (!hooks_.command || !hooks_.command(app_, std::move(call))) (*shared)(false, not_found(command));
}

}  // namespace zarn::desktop
