#pragma once
// The shell's entry points that main installs in the desktop layer.

#include <string>
#include <vector>

#include "desktop/app.hpp"
#include "shell/state.hpp"

namespace zarn::shell {

// The page's fourteen commands; false when `call.command` is none of them.
bool handle_command(desktop::App& app, ShellState& state, desktop::Invocation call);
// Shows the panel once the page has loaded, unless started with "--autostart".
void on_page_load(desktop::App& app, desktop::PageLoadStage stage);
// Resize → placed again; close → hidden; focus lost → time stored, hidden.
void on_window_event(desktop::App& app, ShellState& state, desktop::Window& window, desktop::WindowEvent& event);
// Runs once when the event loop is ready and the panel window exists.
Result<void> setup_app(desktop::App& app, ShellState& state);
// A second launch's arguments (program path first) and working folder.
void single_instance_callback(desktop::App& app, ShellState& state, std::vector<std::string> args, std::string cwd);

// All of the above as the desktop layer's hook set, bound to `state`, which
// must outlive the application.
desktop::Hooks make_hooks(ShellState& state);

}  // namespace zarn::shell
