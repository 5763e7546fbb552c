/*
 * Wires the shell into the desktop layer. make_hooks binds each hook to the shared ShellState. The
 * setup hook starts the engine with the saved limit, creates the tray and launches the update
 * loop. It then subscribes to link openings before handling the links the program was started
 * with.
 */
#include "shell/hooks.hpp"
#include "shell/links.hpp"
#include "shell/settings.hpp"
#include "shell/tray.hpp"
#include "shell/update_checks.hpp"

#include "engine/engine.hpp"

namespace zarn::shell {

Result<void> setup_app(desktop::App& app, ShellState& state) {
  // Every problem with the file means automatic.
  const auto limit = load_sharing_limit(settings_path());
  state.set_engine(engine::Engine::start(app, app.executor(), limit));

  // An unreadable autostart state shows the login entry unchecked.
  auto login = app.autostart().is_enabled();
  // A tray failure ends setup with its error, after the engine has already been started and
  // stored.
  if (auto r = app.create_tray(tray_spec(app, state, login && *login)); !r) return r;

  app.spawn(update_loop(app, state));

  desktop::App* a = &app;  // both live as long as the subscription
  ShellState* s = &state;
  app.deep_link().on_open_url([a, s](const std::vector<std::string>& urls) { accept_link_urls(*a, *s, urls); });

  // Both the subscription above and this launch list lead to accept_link_urls.
  if (auto urls = app.deep_link().launch_urls(); urls && *urls) accept_link_urls(app, state, **urls);
  return {};
}

desktop::Hooks make_hooks(ShellState& state) {
  ShellState* s = &state;
  desktop::Hooks hooks;
  hooks.command = [s](desktop::App& app, desktop::Invocation call) { return handle_command(app, *s, std::move(call)); };
  hooks.page_load = on_page_load;
  hooks.window_event = [s](desktop::App& app, desktop::Window& window, desktop::WindowEvent& event) {
    on_window_event(app, *s, window, event);
  };
  hooks.setup = [s](desktop::App& app) { return setup_app(app, *s); };
  return hooks;
}

}  // namespace zarn::shell
