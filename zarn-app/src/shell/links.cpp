/*
 * Recognises ticket links and routes them, from the link service and from second launches, into
 * the panel. parse_ticket_link strips the scheme, an optional "play/" and trailing slashes, then
 * requires the ticket prefix. accept_link_urls stores the first ticket found, emits the ticket
 * event and shows the panel. single_instance_callback lets the link service announce what it
 * recognises first, then on_second_launch handles the rest.
 */
#include "shell/links.hpp"

#include <algorithm>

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

void on_second_launch(desktop::App& app, ShellState& state, const std::vector<std::string>& args,
                      const std::vector<std::string>& announced) {
  // A relaunch with no arguments just brings the panel forward.
  if (args.empty()) {
    show_panel(app);
    return;
  }
  // Only the first ticket link in the arguments is considered. Once one is found, the function
  // returns whether or not it was announced, so the autostart check below is skipped.
  for (const auto& arg : args) {
    if (!parse_ticket_link(arg)) continue;
    // A ticket link the link service did not announce would otherwise be lost.
    if (std::find(announced.begin(), announced.end(), arg) == announced.end()) accept_link_urls(app, state, {arg});
    return;
  }
  for (const auto& arg : args) {
    if (arg == "--autostart") return;  // a login start while we run
  }
  show_panel(app);
}

void single_instance_callback(desktop::App& app, ShellState& state, std::vector<std::string> args,
                              std::string /*cwd*/) {
  const auto announced = app.deep_link().handle_cli_arguments(args);
  on_second_launch(app, state, args, announced);
}

}  // namespace zarn::shell
