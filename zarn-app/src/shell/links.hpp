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
// What the running instance does with a second launch's arguments, after
// the link service has announced `announced` from them: a ticket link it
// did not announce is accepted here, so that it is not lost.
void on_second_launch(desktop::App& app, ShellState& state, const std::vector<std::string>& args,
                      const std::vector<std::string>& announced);

}  // namespace zarn::shell
