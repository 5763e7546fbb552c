#pragma once
// Ticket links ("zarn://[play/]<ticket>[/...]") and second launches.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app.hpp"
#include "shell/state.hpp"

namespace zarn::shell {

// The ticket a link holds, or nothing.
std::optional<std::string> parse_ticket_link(std::string_view text);
// The ticket of the first URL that holds one.
std::optional<std::string> find_ticket(const std::vector<std::string>& urls);
// Stores the first ticket found, tells the page ("ticket") and shows the panel.
void accept_link_urls(desktop::App& app, ShellState& state, const std::vector<std::string>& urls);
// The link service's new-URL notification: a JSON array of URL texts.
void on_link_notification(desktop::App& app, ShellState& state, const std::string& payload);
// What the running instance does with a second launch's arguments.
void on_second_launch(desktop::App& app, ShellState& state, const std::vector<std::string>& args);

}  // namespace zarn::shell
