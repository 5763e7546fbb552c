#include "shell/hooks.hpp"
#include "shell/links.hpp"
#include "shell/settings.hpp"
#include "shell/tray.hpp"
#include "shell/update_checks.hpp"

#include "engine/engine.hpp"

namespace zarn::shell {

Result<void> setup_app(desktop::App& app) {
  // Every problem with the file means automatic.
  const auto limit = load_sharing_limit(settings_path());
  app.manage_engine(engine::Engine::start(app, app.executor(), limit));

  auto login = app.autostart().is_enabled();
  if (auto r = app.create_tray(tray_spec(app, login && *login)); !r) return r;

  app.spawn(update_loop(app));

  desktop::App* a = &app;  // lives as long as the subscription
  app.deep_link().on_open_url([a](const std::string& payload) { on_link_notification(*a, payload); });

  if (auto urls = app.deep_link().launch_urls(); urls && *urls) accept_link_urls(app, **urls);
  return {};
}

desktop::Hooks make_hooks() {
  desktop::Hooks hooks;
  hooks.command = handle_command;
  hooks.page_load = on_page_load;
  hooks.window_event = on_window_event;
  hooks.setup = setup_app;
  hooks.second_launch = single_instance_callback;
  return hooks;
}

}  // namespace zarn::shell
