#include "desktop/bridge.hpp"

#include <memory>

namespace zarn::desktop {

void Listeners::remove(const std::string& event, std::uint64_t id) {
  auto it = by_event_.find(event);
  if (it == by_event_.end()) return;
  it->second.erase(id);
  if (it->second.empty()) by_event_.erase(it);
}

std::set<std::uint64_t> Listeners::ids(const std::string& event) const {
  auto it = by_event_.find(event);
  return it == by_event_.end() ? std::set<std::uint64_t>{} : it->second;
}

std::string event_script(const std::set<std::uint64_t>& ids, std::string_view event,
                         const nlohmann::ordered_json& payload) {
  nlohmann::ordered_json message{{"event", event}, {"payload", payload}};
  // ASCII only: the text is evaluated as script, where U+2028 and friends
  // must not appear raw.
  return "window.__zarnEvent(" + nlohmann::json(ids).dump() + "," +
         message.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + ");";
}

namespace {

std::string not_found(const std::string& command) { return "command " + command + " not found"; }

std::string bad_argument(const std::string& command, const char* key, const char* what) {
  return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + what;
}

}  // namespace

void Bridge::handle(BridgeWindow& window, bool own_origin, const nlohmann::json& message, Reply reply) {
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    reply(false, "invalid bridge message");
    return;
  }
  const std::string command = message["cmd"].get<std::string>();
  nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
  if (!args.is_object()) {
    reply(false, "the arguments of " + command + " must be an object");
    return;
  }

  if (auto allowed = config::check_call(context_.permissions, command, window.window().label(), own_origin);
      !allowed) {
    reply(false, allowed.error().message());
    return;
  }

  if (!config::is_application_command(command)) {
    run_framework(window, command, args, reply);
    return;
  }

  // The hook answers through `respond`, maybe later and from another thread;
  // when it declines the call, the bridge answers itself.
  auto shared = std::make_shared<Reply>(std::move(reply));
  Invocation call;
  call.command = command;
  call.args = nlohmann::ordered_json::parse(args.dump());
  call.respond = [shared](bool ok, nlohmann::ordered_json value) { (*shared)(ok, std::move(value)); };
  if (!hooks_.command || !hooks_.command(app_, std::move(call))) (*shared)(false, not_found(command));
}

void Bridge::run_framework(BridgeWindow& window, const std::string& command, const nlohmann::json& args,
                           Reply& reply) {
  auto text = [&](const char* key) -> const std::string* {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
  };
  auto answer = [&](const Result<void>& r) {
    if (r)
      reply(true, nullptr);
    else
      reply(false, r.error().message());
  };

  if (command == "plugin:event|listen" || command == "plugin:event|unlisten") {
    const std::string* event = text("event");
    if (!event || event->empty()) return reply(false, bad_argument(command, "event", "expected a non-empty string"));
    const char* id_key = command == "plugin:event|listen" ? "handler" : "eventId";
    auto id = args.find(id_key);
    if (id == args.end() || !id->is_number_integer() || id->get<std::int64_t>() < 0)
      return reply(false, bad_argument(command, id_key, "expected a listener id"));
    if (command == "plugin:event|listen")
      window.listeners().add(*event, id->get<std::uint64_t>());
    else
      window.listeners().remove(*event, id->get<std::uint64_t>());
    return reply(true, nullptr);
  }
  if (command == "plugin:event|emit") {
    const std::string* event = text("event");
    if (!event || event->empty()) return reply(false, bad_argument(command, "event", "expected a non-empty string"));
    auto payload = args.contains("payload") ? nlohmann::ordered_json::parse(args["payload"].dump()) : nullptr;
    return answer(app_.emit(*event, payload));
  }
  if (command == "plugin:app|name") return reply(true, context_.package.name);
  if (command == "plugin:app|version") return reply(true, context_.package.version.text());
  if (command == "plugin:app|identifier") return reply(true, context_.config.identifier);

  auto size_json = [](const PhysicalSize& s) { return nlohmann::ordered_json{{"width", s.width}, {"height", s.height}}; };
  if (command == "plugin:window|scale_factor") return reply(true, window.scale_factor());
  if (command == "plugin:window|inner_size" || command == "plugin:window|outer_size") {
    auto size = command == "plugin:window|inner_size" ? window.inner_size() : window.window().outer_size();
    if (!size) return reply(false, size.error().message());
    return reply(true, size_json(*size));
  }
  if (command == "plugin:window|is_visible" || command == "plugin:window|is_focused") {
    auto r = command == "plugin:window|is_visible" ? window.window().is_visible() : window.is_focused();
    if (!r) return reply(false, r.error().message());
    return reply(true, *r);
  }
  if (command == "plugin:window|set_size") {
    auto number = [&](const char* key) -> std::optional<double> {
      auto it = args.find(key);
      if (it == args.end() || !it->is_number()) return std::nullopt;
      double v = it->get<double>();
      if (!(v > 0 && v <= 100000)) return std::nullopt;
      return v;
    };
    auto w = number("width"), h = number("height");
    if (!w) return reply(false, bad_argument(command, "width", "expected a positive number of logical pixels"));
    if (!h) return reply(false, bad_argument(command, "height", "expected a positive number of logical pixels"));
    return answer(window.set_size(*w, *h));
  }
  if (command == "plugin:window|show") return answer(window.window().show());
  if (command == "plugin:window|hide") return answer(window.window().hide());
  if (command == "plugin:window|set_focus") return answer(window.window().set_focus());
  if (command == "plugin:window|close") return answer(window.close());
  if (command == "plugin:window|set_position") {
    auto x = args.find("x"), y = args.find("y");
    if (x == args.end() || !x->is_number_integer()) return reply(false, bad_argument(command, "x", "expected an integer"));
    if (y == args.end() || !y->is_number_integer()) return reply(false, bad_argument(command, "y", "expected an integer"));
    return answer(window.window().set_position(x->get<std::int32_t>(), y->get<std::int32_t>()));
  }
  // The facilities' commands are never granted to the page; were one granted,
  // it would have no page-side implementation here.
  reply(false, not_found(command));
}

}  // namespace zarn::desktop
