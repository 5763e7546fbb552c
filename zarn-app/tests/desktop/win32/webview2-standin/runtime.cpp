// A stand-in WebView2 runtime for tests: WebView2Loader.dll's entry point and
// the environment, controller, view and settings objects the program uses,
// each forwarding to a driver that runs the page in Chromium (driver.mjs).
// Every method not implemented here answers E_NOTIMPL (webview2_stubs.hpp,
// made from the SDK's header at build time). It is as strict as the
// documented contract: callbacks only from the UI thread's loop, scripts
// effective only once their completion has run, resources only through
// filters, nothing raised after Close or after the browser process exits.
#include "com.hpp"
#include "event_args.hpp"
#include "web_resources.hpp"

#include <objidl.h>

#include "WebView2.h"
#include "webview2_stubs.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace standin {

namespace {

using nlohmann::json;

struct EnvironmentCore;

// The state a controller and its view share.
struct ViewCore {
  // Keys this view in the environment's maps and goes into every message sent for it as "view".
  std::int64_t id = next_number();
  std::shared_ptr<Link> link;
  HWND parent = nullptr;
  HWND child = nullptr;
  bool closed = false;
  bool visible = true;
  RECT bounds{};
  COREWEBVIEW2_COLOR background{255, 255, 255, 255};
  std::string source = "about:blank";
  // The raw pointer is passed as the sender when events are raised; it holds no reference.
  ICoreWebView2* view = nullptr;  // weak: the controller owns it
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> message_received;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed;
  // Every added filter is kept, including duplicates, and Remove erases only the first exact match
  // of pattern and context.
  std::vector<std::pair<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
  // Completions waiting for the driver's answer, keyed by the id sent with the request; shut drops
  // them without invoking them.
  std::map<std::int64_t, Ref<ICoreWebView2ExecuteScriptCompletedHandler>> executing;
  struct Script {
    std::string text;
    Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done;
  };
  // Scripts stay here until the driver answers "script"; only then is their text sent to be
  // activated.
  std::map<std::int64_t, Script> adding;

  // Puts the view in the closed state: handlers and waiting completions are dropped uninvoked, and
  // the child window is destroyed. After this, view_of returns null for the view, so no later
  // driver message reaches it.
  void shut() {
    closed = true;
    resource_requested.clear();
    message_received.clear();
    navigation_starting.clear();
    navigation_completed.clear();
    new_window_requested.clear();
    process_failed.clear();
    executing.clear();
    adding.clear();
    if (child) DestroyWindow(child);
    child = nullptr;
  }
  void send(json message) {
    message["view"] = id;
    link->send(message);
  }
  // A parent with no DPI, or no parent at all, counts as 96 DPI; for example, a parent at 144 DPI
  // gives 1.5.
  double scale() const {
    const UINT dpi = parent ? GetDpiForWindow(parent) : 96;
    return (dpi ? dpi : 96) / 96.0;
  }
};

// Reports the calling method's name to the driver as a violation and returns RPC_E_WRONG_THREAD
// from that method; the do/while lets it stand as one statement.
#define UI_THREAD_ONLY(link)                                                     \
  do {                                                                           \
    if (!(link)->on_ui_thread()) {                                               \
      (link)->violation(std::string(__func__) + " was called off the UI thread"); \
      return RPC_E_WRONG_THREAD;                                                 \
    }                                                                            \
  } while (0)

// ---- the view's own window: WebView2 puts one inside the parent --------------

LRESULT CALLBACK child_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Fills the update area with the COLORREF kept in the window's userdata, which
  // put_DefaultBackgroundColor sets.
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    const auto colour = static_cast<COLORREF>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &ps.rcPaint, brush);
    DeleteObject(brush);
    EndPaint(hwnd, &ps);
    return 0;
  }
  // Returning 1 marks the background as erased, since WM_PAINT fills the whole update area itself.
  if (msg == WM_ERASEBKGND) return 1;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND make_child(HWND parent) {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = child_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = L"ZarnWebView2StandinView";
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
  HWND child = CreateWindowExW(0, L"ZarnWebView2StandinView", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0,
                               0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  // White matches the default background in ViewCore until put_DefaultBackgroundColor changes it.
  SetWindowLongPtrW(child, GWLP_USERDATA, RGB(255, 255, 255));
  return child;
}

// ---- settings, view, controller -------------------------------------------------

class Settings final : public Com<Stub_ICoreWebView2Settings3> {
 public:
  explicit Settings(std::shared_ptr<ViewCore> core)
      : Com({IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3}), core_(std::move(core)) {}

// For each setting, defines a getter, a UI-thread-only setter that stores the value and sends it
// to the driver, and the member holding it. The !! makes any non-zero BOOL true in JSON.
#define STANDIN_SETTING(Name, initial)                                  \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {          \
    if (!value) return E_POINTER;                                       \
    *value = Name##_;                                                   \
    return S_OK;                                                        \
  }                                                                     \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {           \
    UI_THREAD_ONLY(core_->link);                                        \
    Name##_ = value;                                                    \
    core_->send({{"t", "setting"}, {"name", #Name}, {"value", !!value}}); \
    return S_OK;                                                        \
  }                                                                     \
  BOOL Name##_ = initial;
  STANDIN_SETTING(AreDefaultContextMenusEnabled, TRUE)
  STANDIN_SETTING(AreDevToolsEnabled, TRUE)
  STANDIN_SETTING(IsZoomControlEnabled, TRUE)
  STANDIN_SETTING(IsStatusBarEnabled, TRUE)
  STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled, TRUE)
#undef STANDIN_SETTING

 private:
  std::shared_ptr<ViewCore> core_;
};

class View final : public Com<Stub_ICoreWebView2> {
 public:
  explicit View(std::shared_ptr<ViewCore> core) : Com({IID_ICoreWebView2}), core_(std::move(core)) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    UI_THREAD_ONLY(core_->link);
    if (!settings) return E_POINTER;
    if (core_->closed) return invalid_state;
    // One Settings object per view is made on first request and handed out again on later calls;
    // Ref took its own reference, so releasing the one from new leaves the member as its only
    // owner.
    if (!settings_) {
      settings_ = Ref<Settings>(new Settings(core_));
      settings_.p->Release();
    }
    *settings = settings_.p;
    settings_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    UI_THREAD_ONLY(core_->link);
    if (!uri) return E_POINTER;
    *uri = duplicate(widen(core_->source));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    UI_THREAD_ONLY(core_->link);
    if (core_->closed) return invalid_state;
    if (!uri) return E_INVALIDARG;
    core_->send({{"t", "navigate"}, {"uri", narrow(uri)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    UI_THREAD_ONLY(core_->link);
    if (core_->closed) return invalid_state;
    core_->send({{"t", "reload"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    UI_THREAD_ONLY(core_->link);
    if (core_->closed) return invalid_state;
    if (!script) return E_INVALIDARG;
    const std::int64_t id = next_number();
    // Only the id goes to the driver now; the text waits in adding until the driver confirms, and
    // a null handler is allowed.
    core_->adding[id] = {narrow(script), Ref(done)};
    core_->send({{"t", "script"}, {"id", id}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) override {
    UI_THREAD_ONLY(core_->link);
    if (core_->closed) return invalid_state;
    if (!script) return E_INVALIDARG;
    const std::int64_t id = next_number();
    // Unlike added scripts, the text goes to the driver at once; the handler waits in executing
    // for the matching "exec" answer.
    core_->executing[id] = Ref(done);
    core_->send({{"t", "exec"}, {"id", id}, {"script", narrow(script)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    UI_THREAD_ONLY(core_->link);
    if (!uri) return E_INVALIDARG;
    core_->filters.emplace_back(narrow(uri), context);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    UI_THREAD_ONLY(core_->link);
    auto& f = core_->filters;
    // A null uri narrows to an empty string, which matches only a filter added with an empty
    // pattern.
    const auto it = std::find(f.begin(), f.end(), std::make_pair(narrow(uri), context));
    if (it == f.end()) return E_INVALIDARG;
    f.erase(it);
    return S_OK;
  }

// Defines add_ and remove_ for one event, each checked for the UI thread and passed to that
// event's Handlers member in ViewCore.
#define STANDIN_EVENT(Name, member)                                                                     \
  HRESULT STDMETHODCALLTYPE add_##Name(ICoreWebView2##Name##EventHandler* handler,                     \
                                       EventRegistrationToken* token) override {                       \
    UI_THREAD_ONLY(core_->link);                                                                        \
    return core_->member.add(handler, token);                                                           \
  }                                                                                                     \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                     \
    UI_THREAD_ONLY(core_->link);                                                                        \
    return core_->member.remove(token);                                                                 \
  }
  STANDIN_EVENT(WebResourceRequested, resource_requested)
  STANDIN_EVENT(WebMessageReceived, message_received)
  STANDIN_EVENT(NavigationStarting, navigation_starting)
  STANDIN_EVENT(NavigationCompleted, navigation_completed)
  STANDIN_EVENT(NewWindowRequested, new_window_requested)
  STANDIN_EVENT(ProcessFailed, process_failed)
#undef STANDIN_EVENT

 private:
  std::shared_ptr<ViewCore> core_;
  Ref<Settings> settings_;
};

class Controller final : public Com<Stub_ICoreWebView2Controller2> {
 public:
  explicit Controller(std::shared_ptr<ViewCore> core)
      : Com({IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2}), core_(std::move(core)), view_(new View(core_)) {
    view_.p->Release();
    core_->view = view_.p;
  }
  // Releasing the controller closes the view just as Close does, except that nothing is sent to
  // the driver.
  ~Controller() override { core_->shut(); }

  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    UI_THREAD_ONLY(core_->link);
    if (!view) return E_POINTER;
    if (core_->closed) {
      *view = nullptr;
      return invalid_state;
    }
    *view = view_.p;
    view_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    return give(visible, core_->visible);
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    UI_THREAD_ONLY(core_->link);
    if (core_->closed) return invalid_state;
    core_->visible = visible;
    // SW_SHOWNA shows the child without activating it.
    ShowWindow(core_->child, visible ? SW_SHOWNA : SW_HIDE);
    core_->send({{"t", "visible"}, {"on", !!visible}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    return give(bounds, core_->bounds);
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    UI_THREAD_ONLY(core_->link);
    if (core_->closed) return invalid_state;
    core_->bounds = r;
    // RECT is edges, the driver gets a size: bounds {10, 20, 310, 220} move the child to 10,20 and
    // send width 300 and height 200, with the parent's scale.
    MoveWindow(core_->child, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    core_->send({{"t", "bounds"}, {"x", r.left}, {"y", r.top}, {"width", r.right - r.left},
                 {"height", r.bottom - r.top}, {"scale", core_->scale()}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    UI_THREAD_ONLY(core_->link);
    if (core_->closed) return invalid_state;
    SetFocus(core_->child);
    core_->send({{"t", "focus"}, {"reason", static_cast<int>(reason)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    UI_THREAD_ONLY(core_->link);
    return core_->closed ? invalid_state : S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    return give(parent, core_->parent);
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    UI_THREAD_ONLY(core_->link);
    // A second Close succeeds without sending anything.
    if (core_->closed) return S_OK;
    core_->shut();
    core_->send({{"t", "close"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* colour) override {
    return give(colour, core_->background);
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override {
    UI_THREAD_ONLY(core_->link);
    if (core_->closed) return invalid_state;
    core_->background = colour;
    // Alpha only goes to the driver; the child window paints the opaque RGB part.
    SetWindowLongPtrW(core_->child, GWLP_USERDATA, RGB(colour.R, colour.G, colour.B));
    InvalidateRect(core_->child, nullptr, TRUE);
    core_->send({{"t", "background"}, {"rgba", {colour.R, colour.G, colour.B, colour.A}}});
    return S_OK;
  }

 private:
  std::shared_ptr<ViewCore> core_;
  Ref<View> view_;
};

// ---- the environment ------------------------------------------------------------

class Environment;

struct EnvironmentCore : std::enable_shared_from_this<EnvironmentCore> {
  // Shared with each ViewCore the environment makes, so all its views send over one connection.
  std::shared_ptr<Link> link;
  bool gone = false;
  // Held only until the "environment" message arrives; clearing it makes that completion run at
  // most once.
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> created;
  Environment* environment = nullptr;  // weak
  struct Pending {
    std::shared_ptr<ViewCore> view;
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done;
  };
  // Controller requests keyed by view id, waiting for the driver's "controller" answer.
  std::map<std::int64_t, Pending> creating;
  // Weak, so the program's release of a controller ends the view; the entry stays but no longer
  // locks.
  std::map<std::int64_t, std::weak_ptr<ViewCore>> views;

  void receive(const json& m);
  // Returns null for an unknown id, a view whose controller is gone, or a closed view, so every
  // later message for such a view is dropped.
  std::shared_ptr<ViewCore> view_of(const json& m) {
    auto it = views.find(m.value("view", std::int64_t{0}));
    if (it == views.end()) return nullptr;
    auto core = it->second.lock();
    return core && !core->closed ? core : nullptr;
  }
  void browser_exited();
};

class Environment final : public Com<Stub_ICoreWebView2Environment> {
 public:
  // The environment pointer is only set for the object's lifetime and cleared again by the
  // destructor.
  explicit Environment(std::shared_ptr<EnvironmentCore> core) : Com({IID_ICoreWebView2Environment}), core_(std::move(core)) {
    core_->environment = this;
  }
  ~Environment() override { core_->environment = nullptr; }

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    UI_THREAD_ONLY(core_->link);
    // Checks run in order: a null handler, then a parent that is not a window, then an environment
    // whose browser has exited.
    if (!done) return E_POINTER;
    if (!IsWindow(parent)) return E_INVALIDARG;
    if (core_->gone) return invalid_state;
    auto view = std::make_shared<ViewCore>();
    view->link = core_->link;
    view->parent = parent;
    // No controller exists yet; it is made in receive when the driver answers "controller" for
    // this view id.
    core_->creating[view->id] = {view, Ref(done)};
    view->send({{"t", "controller"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    UI_THREAD_ONLY(core_->link);
    if (!response) return E_POINTER;
    *response = new Response(content, status, narrow(reason), parse_headers(narrow(headers)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    if (!version) return E_POINTER;
    *version = duplicate(L"0.0.0.0 stand-in");
    return S_OK;
  }

 private:
  std::shared_ptr<EnvironmentCore> core_;
};

COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_of(int n) { return static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(n); }

void EnvironmentCore::receive(const json& m) {
  // The "environment" answer is handled before the gone check; every other message is ignored once
  // the browser has exited.
  const std::string t = m.value("t", "");
  if (t == "environment") {
    if (!created) return;
    auto done = created;
    created = {};
    if (m.contains("error")) {
      done->Invoke(static_cast<HRESULT>(m["error"].get<std::int64_t>()), nullptr);
      return;
    }
    // The Environment takes a shared reference to this core, keeping it alive while the program
    // holds the environment.
    Ref<Environment> env(new Environment(shared_from_this()));
    env.p->Release();
    done->Invoke(S_OK, env.p);
    return;
  }
  if (gone) return;
  if (t == "gone") return browser_exited();
  if (t == "failed") {
    const auto kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(m.value("kind", 0));
    // A browser-process exit fails every view rather than only the one named.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) return browser_exited();
    if (auto view = view_of(m)) {
      Ref<ProcessFailedArgs> args(new ProcessFailedArgs(kind));
      args.p->Release();
      view->process_failed.raise(view->view, static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.p));
    }
    return;
  }
  if (t == "controller") {
    auto it = creating.find(m.value("view", std::int64_t{0}));
    if (it == creating.end()) return;
    auto pending = it->second;
    creating.erase(it);
    // A parent destroyed while waiting fails the request with E_ABORT; a driver error passes its
    // HRESULT through.
    if (m.contains("error") || !IsWindow(pending.view->parent)) {
      pending.done->Invoke(m.contains("error") ? static_cast<HRESULT>(m["error"].get<std::int64_t>()) : E_ABORT, nullptr);
      return;
    }
    pending.view->child = make_child(pending.view->parent);
    views[pending.view->id] = pending.view;
    Ref<Controller> controller(new Controller(pending.view));
    controller.p->Release();
    pending.done->Invoke(S_OK, controller.p);
    return;
  }
  auto view = view_of(m);
  if (!view) return;
  if (t == "script") {
    auto it = view->adding.find(m.value("id", std::int64_t{0}));
    if (it == view->adding.end()) return;
    auto script = it->second;
    view->adding.erase(it);
    // Effective from here on: before the completion runs, so a navigation
    // the completion starts has it.
    view->send({{"t", "activate"}, {"id", m["id"]}, {"script", script.text}});
    // The id given back to the program is the same number written as decimal text, for example 7
    // becomes L"7".
    if (script.done) script.done->Invoke(S_OK, std::to_wstring(m["id"].get<std::int64_t>()).c_str());
  } else if (t == "exec") {
    auto it = view->executing.find(m.value("id", std::int64_t{0}));
    if (it == view->executing.end()) return;
    auto done = it->second;
    view->executing.erase(it);
    if (!done) return;
    // On error the result is the JSON text null with E_FAIL; a success without a result also gives
    // "null".
    if (m.contains("error"))
      done->Invoke(E_FAIL, L"null");
    else
      done->Invoke(S_OK, widen(m.value("result", "null")).c_str());
  } else if (t == "navStarting") {
    Ref<NavigationStartingArgs> args(new NavigationStartingArgs(m.value("uri", ""), m.value("user", false),
                                                                m.value("redirected", false), m.value("nav", UINT64{0})));
    args.p->Release();
    view->navigation_starting.raise(view->view, static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.p));
    // The cancel decision goes back only if no handler closed the view; it is read after every
    // handler has run.
    if (!view->closed) view->send({{"t", "decide"}, {"nav", m["nav"]}, {"cancel", args->cancelled()}});
  } else if (t == "navCompleted") {
    // A missing uri in a successful completion keeps the current source.
    if (m.value("ok", false)) view->source = m.value("uri", view->source);
    Ref<NavigationCompletedArgs> args(new NavigationCompletedArgs(
        m.value("ok", false), static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(m.value("status", 0)), m.value("nav", UINT64{0})));
    args.p->Release();
    view->navigation_completed.raise(view->view, static_cast<ICoreWebView2NavigationCompletedEventArgs*>(args.p));
  } else if (t == "request") {
    const std::string uri = m.value("uri", "");
    // A message without a context uses the fallback given here.
    const auto context = context_of(m.value("context", 16));
    const bool wanted = std::any_of(view->filters.begin(), view->filters.end(), [&](auto& f) {
      // A request is raised only if some filter's pattern matches the URI and its context is ALL
      // or the request's own context.
      return wildcard(f.first, uri) && (f.second == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || f.second == context);
    });
    // A respond message goes out for every request while the view is open; without a matching
    // filter or a readable response it carries only t and req.
    json answer{{"t", "respond"}, {"req", m["req"]}};
    if (wanted) {
      Ref<ResourceRequestedArgs> args(new ResourceRequestedArgs(uri, m.value("method", "GET"), context));
      args.p->Release();
      view->resource_requested.raise(view->view, static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.p));
      if (auto* response = args->response()) {
        // Only our own responses can be read back whole.
        if (auto* ours = dynamic_cast<Response*>(response)) answer.update(ours->describe());
      }
    }
    if (!view->closed) view->send(answer);
  } else if (t == "message") {
    Ref<MessageArgs> args(new MessageArgs(m.value("source", ""), m.value("json", "null")));
    args.p->Release();
    view->message_received.raise(view->view, static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.p));
  } else if (t == "newWindow") {
    Ref<NewWindowArgs> args(new NewWindowArgs(m.value("uri", ""), m.value("user", false)));
    args.p->Release();
    view->new_window_requested.raise(view->view, static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.p));
    // As for navStarting, the handled flag goes back only while the view is still open, after all
    // handlers ran.
    if (!view->closed) view->send({{"t", "newWindowDecided"}, {"id", m["id"]}, {"handled", args->handled()}});
  }
}

// Every view of the environment hears of it, then moves to the closed state
// by itself; nothing more is raised.
void EnvironmentCore::browser_exited() {
  // Setting gone first makes the exit happen once, even if a handler runs a loop that delivers
  // another exit.
  if (gone) return;
  gone = true;
  for (auto& [id, weak] : views) {
    auto view = weak.lock();
    if (!view || view->closed) continue;
    Ref<ProcessFailedArgs> args(new ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
    args.p->Release();
    view->process_failed.raise(view->view, static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.p));
    view->shut();
  }
  // Controller requests still waiting fail with invalid_state rather than staying unanswered.
  for (auto& [id, pending] : creating) pending.done->Invoke(invalid_state, nullptr);
  creating.clear();
}

// Environments stay for the process's life: handlers may run after the
// program has released every object.
std::vector<std::shared_ptr<EnvironmentCore>>& environments() {
  // The vector is allocated and never deleted, so the cores it holds are not destroyed at process
  // exit.
  static auto* all = new std::vector<std::shared_ptr<EnvironmentCore>>;
  return *all;
}

}  // namespace

}  // namespace standin

using standin::EnvironmentCore;

STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR data_folder, ICoreWebView2EnvironmentOptions*,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  if (!done) return E_POINTER;
  // No driver configured: as a machine without the runtime.
  const char* port = std::getenv("ZARN_WEBVIEW2_STANDIN_PORT");
  // Checked before anything is made, so no environment or link exists for this call.
  if (!port || !*port) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  auto core = std::make_shared<EnvironmentCore>();
  standin::environments().push_back(core);
  std::weak_ptr<EnvironmentCore> weak = core;
  // The receiver holds the core weakly, since the core holds the link; a strong capture would make
  // a cycle.
  core->link = std::make_shared<standin::Link>([weak](const nlohmann::json& m) {
    if (auto c = weak.lock()) c->receive(m);
  });
  core->created = standin::Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(done);
  if (!core->link->connected()) {
    // Even a refused connection completes through the UI thread's loop, never inside this call.
    core->link->post([core] {
      if (auto done = core->created; done) {
        core->created = {};
        done->Invoke(HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED), nullptr);
      }
    });
    return S_OK;
  }
  // The completion runs later, from receive, when the driver answers with an "environment"
  // message; a null data folder is sent as an empty string.
  core->link->send({{"t", "hello"}, {"pid", GetCurrentProcessId()},
                    {"dataFolder", standin::narrow(data_folder)}});
  return S_OK;
}

STDAPI CreateCoreWebView2Environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, done);
}
