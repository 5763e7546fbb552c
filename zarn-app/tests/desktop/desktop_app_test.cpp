// The application core over a recording toolkit and web views that say
// ready (or not) when told: pages load and set-up runs only once every view
// is ready, work handed in early waits for set-up, and a view that can never
// load ends the program with the reason shown and nothing started.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/desktop_app.hpp"

const zarn::desktop::config::AssetTables& zarn_ui_assets();

namespace zarn::desktop {
namespace {

struct Record {
  std::vector<std::string> lines;
  void add(std::string line) { lines.push_back(std::move(line)); }
};

class FakeWindow final : public NativeWindow {
 public:
  void* handle() override { return this; }
  void show() override { shown_ = true; }
  void hide() override { shown_ = false; }
  bool shown() const override { return shown_; }
  void present() override {}
  bool is_active() const override { return false; }
  double scale_factor() const override { return 1.0; }
  PhysicalSize outer_size() const override { return {320, 180}; }
  PhysicalSize inner_size() const override { return {320, 180}; }
  void set_position(std::int32_t, std::int32_t) override {}
  void set_size(double, double) override {}
  void close() override {}

 private:
  bool shown_ = false;
};

// A loop of its own on the thread that runs it: posts queue, quit ends it
// once what was posted before has run.
class FakeToolkit final : public Toolkit {
 public:
  explicit FakeToolkit(Record& record) : record_(record) {}

  int run(std::function<void()> started) override {
    post(std::move(started));
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty(); });
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!work) return 0;
      work();
    }
  }
  void quit() override {
    std::lock_guard lock(mutex_);
    queue_.push_back(nullptr);
    ready_.notify_one();
  }
  void post(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    ready_.notify_one();
  }
  Result<std::unique_ptr<NativeWindow>> create_window(const config::WindowConfig& config,
                                                      const std::optional<config::Image>&,
                                                      NativeWindowEvents) override {
    record_.add("window " + config.label);
    return std::make_unique<FakeWindow>();
  }
  std::optional<Monitor> primary_monitor() override { return std::nullopt; }
  Result<std::unique_ptr<NativeTray>> create_tray(TrayIconSpec) override { return fail("no tray here"); }
  void alert(const std::string& title, const std::string& text) override { record_.add("alert " + title + ": " + text); }

 private:
  Record& record_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

class FakeView final : public WebView {
 public:
  FakeView(Record& record, std::string label) : record_(record), label_(std::move(label)) {}
  void load(const std::string& url) override { record_.add("load " + label_ + " " + url); }
  void evaluate(const std::string&) override {}
  void focus() override {}

 private:
  Record& record_;
  std::string label_;
};

config::WindowConfig window(std::string label) {
  config::WindowConfig w;
  w.label = label;
  w.url = label + ".html";
  w.visible = false;
  return w;
}

// Runs an application with the given windows; each view reports `outcome` of
// its label (a missing label: ready) one post after it is made.
struct Session {
  std::map<std::string, Result<void>> outcome;
  std::function<Result<void>(App&)> setup = [](App&) -> Result<void> { return {}; };
  std::vector<config::WindowConfig> windows = {window("panel")};
  Record record;
  int code = -1;

  void go() {
    auto toolkit = std::make_unique<FakeToolkit>(record);
    FakeToolkit* loop = toolkit.get();
    config::AppContext context = config::build_app_context(zarn_ui_assets(), {});
    context.config.windows = windows;
    Hooks hooks;
    hooks.setup = [this](App& app) {
      record.add("setup");
      return setup(app);
    };
    char name[] = "zarn-app";
    char* argv[] = {name, nullptr};
    auto make_view = [this, loop](WebViewOptions options) -> std::unique_ptr<WebView> {
      // Views are made in the order of the windows.
      const std::string label = windows[views_made++].label;
      auto it = outcome.find(label);
      Result<void> result = it == outcome.end() ? Result<void>{} : it->second;
      loop->post([on_ready = options.on_ready, result] { on_ready(result); });
      return std::make_unique<FakeView>(record, label);
    };
    DesktopApp app(std::move(toolkit), std::move(context), std::move(hooks), 1, argv, make_view);
    if (!app.post([this](App&) { record.add("early work"); })) record.add("early work refused");
    code = app.run();
  }
  std::size_t views_made = 0;

  std::string joined() const {
    std::string out;
    for (const auto& l : record.lines) out += (out.empty() ? "" : " | ") + l;
    return out;
  }
};

TEST(DesktopApp, PagesLoadAndSetUpRunsOnceEveryViewIsReady) {
  Session run;
  run.windows = {window("panel"), window("other")};
  // An exit asked for during set-up ends the loop with its code, once what
  // was handed in before it has run.
  run.setup = [](App& app) -> Result<void> {
    app.exit(5);
    return {};
  };
  run.go();
  EXPECT_EQ(run.joined(),
            "window panel | window other | load panel " + app_url("panel.html") + " | load other " +
                app_url("other.html") + " | setup | early work");
  EXPECT_EQ(run.code, 5);
}

TEST(DesktopApp, AViewThatCannotLoadEndsTheProgramBeforeSetUp) {
  Session run;
  run.windows = {window("panel"), window("other")};
  run.outcome.emplace("other", fail("no web view runtime is installed"));
  run.go();
  EXPECT_EQ(run.joined(), "window panel | window other | alert Zarn: no web view runtime is installed");
  EXPECT_EQ(run.code, 1);
}

}  // namespace
}  // namespace zarn::desktop
