// The application core over a recording toolkit and web views that say
// ready (or not) when told: pages load and set-up runs only once every view
// is ready, work handed in early waits for set-up, and a view that can never
// load ends the program with the reason shown and nothing started. Over fake
// pages that size themselves to the rows they are sent: a window shown after
// changes maps once its page has answered them, and events of one name reach
// the page in the order they were sent.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>

#include <chrono>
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
  // Called when a window maps.
  std::function<void()> mapped;
  void add(std::string line) { lines.push_back(std::move(line)); }
};

class FakeWindow final : public NativeWindow {
 public:
  explicit FakeWindow(Record& record) : record_(record) {}
  void* handle() override { return this; }
  void show() override {
    if (shown_) return;
    shown_ = true;
    record_.add("map");
    if (record_.mapped) record_.mapped();
  }
  void hide() override {
    if (shown_) record_.add("unmap");
    shown_ = false;
  }
  bool shown() const override { return shown_; }
  void present() override { record_.add("present"); }
  bool is_active() const override { return false; }
  double scale_factor() const override { return 1.0; }
  PhysicalSize outer_size() const override { return size_; }
  PhysicalSize inner_size() const override { return size_; }
  void set_position(std::int32_t, std::int32_t) override {}
  void set_size(double width, double height) override {
    size_ = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  }
  void close() override {}

 private:
  Record& record_;
  bool shown_ = false;
  PhysicalSize size_{320, 180};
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
    return std::make_unique<FakeWindow>(record_);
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

// What a fake page does with the scripts it is given.
enum class Page {
  inert,   // nothing
  sizing,  // a "state" payload {"rows": n} makes it ask for 100 + 40n px; it answers __zarnSettled
  deaf,    // sizing, but it never answers __zarnSettled
};

// A web view whose page, like a real one, answers from elsewhere: what it
// sends comes back through the loop.
class FakeView final : public WebView {
 public:
  FakeView(Record& record, std::string label, Page page, Toolkit& loop, WebViewOptions options)
      : record_(record), label_(std::move(label)), page_(page), loop_(loop), options_(std::move(options)) {}
  void load(const std::string& url) override { record_.add("load " + label_ + " " + url); }
  void evaluate(const std::string& script) override {
    if (page_ == Page::inert) return;
    if (script.starts_with("window.__zarnEvent(")) {
      const auto message = nlohmann::json::parse(script.substr(script.find('{'), script.rfind(')') - script.find('{')));
      const auto event = message["event"].get<std::string>();
      const int rows = message["payload"]["rows"].get<int>();
      record_.add("page " + event + " " + std::to_string(rows));
      if (event == "state") send({{"cmd", "plugin:window|set_size"}, {"args", {{"width", 320}, {"height", 100 + 40 * rows}}}});
    } else if (script.starts_with("window.__zarnSettled") && page_ == Page::sizing) {
      const auto open = script.rfind('(');
      send({{"cmd", "__settled"}, {"args", {{"token", std::stoull(script.substr(open + 1))}}}});
    }
  }
  void focus() override {}
  // A message from the page, now or (as the page's own sends come) through the loop.
  void call(const nlohmann::json& message) { options_.on_message(true, message, [](bool, nlohmann::ordered_json) {}); }
  // The page starts loading again: a new document.
  void reload() { options_.on_load(PageLoadStage::started); }
  void send(nlohmann::json message) {
    loop_.post([this, message] { call(message); });
  }

 private:
  Record& record_;
  std::string label_;
  Page page_;
  Toolkit& loop_;
  WebViewOptions options_;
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
  Page page = Page::inert;
  bool with_runtime = false;
  // Work handed in before the loop runs: it runs after set-up.
  std::function<void(DesktopApp&)> steps;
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
      auto view = std::make_unique<FakeView>(record, label, page, *loop, options);
      views.push_back(view.get());
      return view;
    };
    hooks.window_event = [this](App&, Window& window, WindowEvent& event) {
      auto size = window.outer_size();
      if (event.kind == WindowEventKind::resized && size)
        record.add("resized " + std::to_string(size->width) + "x" + std::to_string(size->height));
    };
    DesktopApp app(std::move(toolkit), std::move(context), std::move(hooks), 1, argv, make_view);
    if (with_runtime) {
      app.start_runtime();
      // A wait that never ends fails the test rather than hang it.
      auto guard = std::make_shared<asio::steady_timer>(app.executor(), std::chrono::seconds(20));
      guard->async_wait([&app, guard](const asio::error_code& ec) {
        if (!ec) app.exit(9);
      });
    }
    if (!app.post([this](App&) { record.add("early work"); })) record.add("early work refused");
    if (steps) steps(app);
    code = app.run();
  }
  std::size_t views_made = 0;
  std::vector<FakeView*> views;

  // The page of the first window listens to "state".
  void listen() {
    views.front()->call({{"cmd", "plugin:event|listen"}, {"args", {{"event", "state"}, {"handler", 1}}}});
  }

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

nlohmann::ordered_json rows(int n) { return {{"rows", n}}; }

// The lines from `from` on (all when empty) up to "end", those of the page
// only when `page_only`.
std::string lines_of(const Record& record, const std::string& from, bool page_only) {
  std::string out;
  bool on = from.empty();
  for (const auto& l : record.lines) {
    if (l == "end") break;
    if (on && (!page_only || l.starts_with("page") || l == "shown")) out += (out.empty() ? "" : " | ") + l;
    on = on || l == from;
  }
  return out;
}

TEST(DesktopApp, AWindowShownAfterChangesMapsOnceItsPageHasAnsweredThem) {
  struct Case {
    const char* name;
    Page page;
    bool changed_while_hidden;
    std::string expected;
  };
  // Shown and focused, with a change sent at once after: the window being
  // shown takes it as it comes.
  const Case cases[] = {
      {"the page asks for its new size, then answers: placed for it, mapped, focused", Page::sizing, true,
       "page state 5 | resized 320x300 | map | present | page state 6"},
      {"a page that never answers: mapped all the same after a while", Page::deaf, true,
       "page state 5 | page state 6 | resized 320x340 | map | present"},
      {"nothing for the page: mapped at once", Page::sizing, false, "map | present"},
  };
  for (const auto& c : cases) {
    Session run;
    run.page = c.page;
    run.with_runtime = true;
    run.steps = [&](DesktopApp& app) {
      app.post([&](App&) { run.listen(); });
      app.post([&](App& app) {
        if (c.changed_while_hidden) (void)app.emit_latest("state", rows(5));
      });
      app.post([&](App& app) {
        run.record.add("show");
        (void)app.panel()->show();
        (void)app.panel()->set_focus();
        (void)app.emit_latest("state", rows(6));
      });
      run.record.mapped = [&] {
        app.post([&](App& app) {
          run.record.add("end");
          app.exit(0);
        });
      };
    };
    run.go();
    EXPECT_EQ(lines_of(run.record, "show", false), c.expected) << c.name;
    EXPECT_EQ(run.code, 0) << c.name;
  }
}

TEST(DesktopApp, EventsOfOneNameReachThePageInTheOrderSent) {
  struct Case {
    const char* name;
    bool hidden_in_between;
    std::string expected;
  };
  // An ordinary payload and a latest-only one after it, sent while a
  // delivery of the latest-only one before them is on its way.
  const Case cases[] = {
      {"a shown window", false, "page state 1 | page state 2 | page state 3"},
      {"a window hidden meanwhile gets the last one when shown", true, "page state 2 | shown | page state 3"},
  };
  for (const auto& c : cases) {
    Session run;
    run.page = Page::deaf;
    run.steps = [&](DesktopApp& app) {
      app.post([&](App&) { run.listen(); });
      app.post([](App& app) { (void)app.panel()->show(); });
      app.post([&](App&) {
        (void)app.emit_latest("state", rows(1));
        if (c.hidden_in_between) (void)app.panel()->hide();
        (void)app.emit("state", rows(2));
        (void)app.emit_latest("state", rows(3));
        // Once what those posted has run.
        app.post([&](App&) {
          if (c.hidden_in_between) {
            run.record.add("shown");
            (void)app.panel()->show();
          }
          app.post([](App& app) { app.exit(0); });
        });
      });
    };
    run.go();
    EXPECT_EQ(lines_of(run.record, "", true), c.expected) << c.name;
  }
}

// A hidden window holds an event for the page's listeners of the moment,
// as a shown one delivers it to them: one emitted before the page listened,
// or for the document before a load, reaches no one.
TEST(DesktopApp, AHiddenPageGetsOnlyWhatWasSentWhileItListened) {
  using Step = std::function<void(Session&, App&)>;
  struct Case {
    const char* name;
    std::vector<Step> steps;  // each once what the one before posted has run
    std::string expected;
  };
  const Case cases[] = {
      {"sent before the page listened",
       {[](Session& run, App& app) {
         (void)app.emit_latest("state", rows(1));
         run.views.front()->call(nlohmann::json::array());  // not a bridge message: refused, nothing more
         run.listen();
       }},
       "shown"},
      {"sent before and after the page listened",
       {[](Session& run, App& app) {
         (void)app.emit_latest("state", rows(1));
         run.listen();
         (void)app.emit_latest("state", rows(2));
       }},
       "shown | page state 2"},
      {"held for the document before a load",
       {[](Session& run, App& app) {
          run.listen();
          (void)app.emit_latest("state", rows(1));
          (void)app.emit("other", rows(0));  // delivers what is queued: the payload is held
        },
        [](Session& run, App&) {
          run.views.front()->reload();
          run.listen();
        }},
       "shown"},
  };
  for (const auto& c : cases) {
    Session run;
    run.page = Page::deaf;
    std::function<void(DesktopApp&, std::size_t)> step = [&](DesktopApp& desktop, std::size_t i) {
      desktop.post([&, i](App& app) {
        if (i < c.steps.size()) {
          c.steps[i](run, app);
          return step(desktop, i + 1);
        }
        run.record.add("shown");
        (void)app.panel()->show();
        desktop.post([](App& app) { app.exit(0); });
      });
    };
    run.steps = [&](DesktopApp& app) { step(app, 0); };
    run.go();
    EXPECT_EQ(lines_of(run.record, "", true), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zarn::desktop
