// Zarn's entry point: assembles the application on the desktop layer and runs
// its event loop on this thread, which from then on is the UI thread.
#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "desktop/application.hpp"
#include "desktop/config/app_config.hpp"
#include "desktop/facilities/autostart.hpp"
#include "desktop/facilities/deep_link.hpp"
#include "desktop/facilities/single_instance.hpp"
#include "desktop/heap.hpp"
#include "desktop/updater/http.hpp"
#include "desktop/updater/updater.hpp"
#include "platform/executable.hpp"
#include "shell/hooks.hpp"
#include "shell/state.hpp"
#include "zarn/control/folders.hpp"
#include "zarn/log.hpp"
#if defined(_WIN32)
#include "desktop/win32/icon_resource_win32.hpp"
#endif

// Generated at build time from ../ui and icons/.
const zarn::desktop::config::AssetTables& zarn_ui_assets();
const zarn::desktop::config::AssetTables& zarn_icon_assets();

namespace {

using namespace zarn;

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

#if defined(_WIN32)
// The application icon: the executable's icon resource.
Result<desktop::config::Image> load_window_icon() { return desktop::win32::load_icon_resource(); }
#else
// The application icon: the bundled 32 × 32 picture.
Result<desktop::config::Image> load_window_icon() {
  for (const auto& asset : zarn_icon_assets().assets) {
    if (asset.path != "/32x32.png") continue;
    auto png = desktop::config::unpack(asset.packed);
    if (!png) return tl::unexpected(png.error());
    return desktop::decode_png(reinterpret_cast<const unsigned char*>(png->data()), png->size());
  }
  return fail("the application icon is not bundled");
}
#endif

struct ContextThread {
  const desktop::config::AssetTables* page;
  std::optional<desktop::config::AppContext> result;
  std::string failure;
};

void* context_thread_main(void* data) {
  auto* job = static_cast<ContextThread*>(data);
  try {
    job->result.emplace(desktop::config::build_app_context(*job->page, load_window_icon));
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

// Builds the configuration on a thread with a stack of `context_stack_size` and waits for it.
desktop::config::AppContext build_context() {
  ContextThread job{&zarn_ui_assets(), std::nullopt, {}};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, context_stack_size) != 0 ||
      pthread_create(&thread, &attr, context_thread_main, &job) != 0)
    log::fatal("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.result) log::fatal("creating the application configuration failed: " + job.failure);
  return std::move(*job.result);
}

}  // namespace

int main(int argc, char** argv) {
  // A transfer started by the updater is all such a process does.
  if (auto code = desktop::updater::serve_transfer_if_asked(argc, argv)) return *code;
  desktop::limit_heap_arenas();
  // The shell's state outlives the application, which holds hooks that refer to it.
  shell::ShellState state;
  desktop::Builder builder;

  // The plug-in facilities, initialised in this order when the application is built.
  builder.plugin("single-instance", [&state](desktop::PluginHost& host) -> Result<void> {
    auto got = desktop::SingleInstance::acquire(
        {desktop::single_instance_name(control::data_dir()), host.args(), desktop::current_directory()},
        [&host, &state](std::vector<std::string> args, std::string cwd) {
          // Taken even before the UI runs; refused once a quit has begun or
          // the application ends.
          if (state.quitting()) return false;
          return host.post([&state, args = std::move(args), cwd = std::move(cwd)](desktop::App& app) mutable {
            shell::single_instance_callback(app, state, std::move(args), std::move(cwd));
          });
        });
    if (!got) {
      // Without the endpoint the program still runs, alone.
      log::warning("single instance: " + got.error().full_text());
      return {};
    }
    if (std::holds_alternative<desktop::HandedOver>(*got)) {
      host.hand_over();
      return {};
    }
    host.keep(std::make_shared<desktop::SingleInstance>(std::move(std::get<desktop::SingleInstance>(*got))));
    return {};
  });
  builder.plugin("deep-link", [](desktop::PluginHost& host) -> Result<void> {
    std::string scheme = "zarn";
    const auto& section = host.section("deep-link");
    if (section.is_object() && section.contains("desktop") && section["desktop"].contains("schemes") &&
        !section["desktop"]["schemes"].empty())
      scheme = section["desktop"]["schemes"][0].get<std::string>();
    if (auto exe = platform::current_executable(); exe) {
      if (auto r = desktop::register_url_scheme(scheme, *exe); !r)
        log::warning("registering the " + scheme + " links: " + r.error().full_text());
    }
    host.set_deep_link(std::make_unique<desktop::DeepLinkService>(scheme, host.args()));
    return {};
  });
  builder.plugin("clipboard", [](desktop::PluginHost& host) -> Result<void> {
    host.set_clipboard(desktop::make_clipboard());
    return {};
  });
  builder.plugin("updater", [](desktop::PluginHost& host) -> Result<void> {
    auto settings = desktop::updater::default_settings(host.context().config.version);
    const auto& section = host.section("updater");
    if (section.contains("endpoints") && !section["endpoints"].empty())
      settings.endpoint = section["endpoints"][0].get<std::string>();
    if (section.contains("pubkey")) settings.pubkey = section["pubkey"].get<std::string>();
    host.set_updater(desktop::updater::make_facility(std::move(settings)));
    return {};
  });
  builder.plugin("tray-position", [](desktop::PluginHost& host) -> Result<void> {
    host.set_tray_position(desktop::make_tray_position());
    return {};
  });
  builder.plugin("autostart", [](desktop::PluginHost& host) -> Result<void> {
    auto exe = platform::current_executable();
    if (!exe) return tl::unexpected(exe.error().context("finding the running executable"));
    host.set_autostart(std::make_unique<desktop::LoginStart>(*exe, std::vector<std::string>{"--autostart"}));
    return {};
  });

  desktop::Hooks hooks = shell::make_hooks(state);
  builder.on_command(hooks.command)
      .on_page_load(hooks.page_load)
      .on_window_event(hooks.window_event)
      .setup(hooks.setup);

  desktop::config::AppContext context = build_context();

  auto built = builder.build(std::move(context), argc, argv);
  if (!built) log::fatal("error while building zarn: " + built.error().full_text());
  if (!built->app) return 0;  // a second launch: the running instance has its arguments
  return built->app->run();
}
