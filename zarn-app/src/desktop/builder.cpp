// Builder::build: the application is made on this platform's toolkit, then
// each facility initialised in registration order; a launch that handed over
// to the running instance ends here.
#include "desktop/application.hpp"
#include "desktop/desktop_app.hpp"

namespace zarn::desktop {

Result<Built> Builder::build(config::AppContext context, int argc, char** argv) {
  auto app = std::make_unique<DesktopApp>(make_toolkit(argc, argv), std::move(context), std::move(hooks_), argc, argv);
  for (auto& [name, init] : plugins_) {
    if (auto r = init(*app); !r) return fail(r.error().context("initialising the " + name + " facility"));
    if (app->handed_over()) return Built{};
  }
  app->start_runtime();
  return Built{std::move(app)};
}

}  // namespace zarn::desktop
