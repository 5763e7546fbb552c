#include "shell/links.hpp"

#include "shell/events.hpp"
#include "shell/hooks.hpp"
#include "shell/panel_state.hpp"
#include "shell/panel_window.hpp"

namespace zarn::shell {

namespace {

constexpr std::string_view scheme = "zarn://";
constexpr std::string_view prefix = "play/";
constexpr std::string_view ticket_start = "zarn1";

bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// An absolute URL as the link service hands it over: a scheme, a colon, and
// no blanks or control characters anywhere.
bool looks_like_url(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(text[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> parse_ticket_link(std::string_view text) {
  if (!starts_with(text, scheme)) return std::nullopt;
  std::string_view rest = text.substr(scheme.size());
  if (starts_with(rest, prefix)) rest.remove_prefix(prefix.size());
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (!starts_with(rest, ticket_start)) return std::nullopt;
  return std::string(rest);
}

std::optional<std::string> find_ticket(const std::vector<std::string>& urls) {
  for (const auto& url : urls) {
    if (auto ticket = parse_ticket_link(url)) return ticket;
  }
  return std::nullopt;
}

void accept_link_urls(desktop::App& app, ShellState& state, const std::vector<std::string>& urls) {
  auto ticket = find_ticket(urls);
  if (!ticket) return;
  state.panel.put_ticket(std::move(*ticket));
  (void)app.emit(events::ticket, nullptr);
  show_panel(app);
}

void on_link_notification(desktop::App& app, ShellState& state, const std::string& payload) {
  auto value = nlohmann::json::parse(payload, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return;
  std::vector<std::string> urls;
  for (const auto& item : value) {
    if (!item.is_string()) return;
    auto url = item.get<std::string>();
    if (!looks_like_url(url)) return;
    urls.push_back(std::move(url));
  }
  accept_link_urls(app, state, urls);
}

void on_second_launch(desktop::App& app, ShellState& state, const std::vector<std::string>& args) {
  if (args.empty()) {
    show_panel(app);
    return;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!parse_ticket_link(args[i])) continue;
    // The link service announces a link only when it is the one argument
    // after the program path and a well-formed URL. Otherwise the viewer's
    // link would be dropped silently, so it is handed over here instead.
    const bool announced = args.size() == 2 && i == 1 && looks_like_url(args[i]);
    if (!announced) accept_link_urls(app, state, {args[i]});
    return;
  }
  for (const auto& arg : args) {
    if (arg == "--autostart") return;  // a login start while we run
  }
  show_panel(app);
}

void single_instance_callback(desktop::App& app, ShellState& state, std::vector<std::string> args,
                              std::string /*cwd*/) {
  app.deep_link().handle_cli_arguments(args);
  on_second_launch(app, state, args);
}

}  // namespace zarn::shell
