// WebView2 behind the web view seam. The loader, WebView2Loader.dll, sits
// beside the program and is loaded at run time; the runtime itself (the
// Microsoft Edge WebView2 Runtime) belongs to the system, and when it is
// missing the view says so through on_ready.
#include <windows.h>
#include <commctrl.h>
#include <shlwapi.h>

#include "WebView2.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "desktop/webview.hpp"
#include "desktop/webview2_glue.hpp"
#include "desktop/win32/util_win32.hpp"
#include "zarn/log.hpp"

namespace zarn::desktop {

std::string app_url(std::string_view path) { return std::string(webview2::origin) + "/" + std::string(path); }

namespace {

using win32::narrow;
using win32::widen;

// The messages the view posts to its host window, the subclass's id and the
// id of the timer that bounds the view's creation.
constexpr UINT wm_start = WM_APP + 10;
constexpr UINT wm_answer = WM_APP + 11;
constexpr UINT wm_restart = WM_APP + 12;
constexpr UINT_PTR subclass_id = 0x7a61726e;
constexpr UINT_PTR creation_timer = 0x7a61726f;

// How long the runtime may take to create the view (environment,
// controller and the bridge's scripts) before the program gives up on it:
// far beyond what a slow start takes, short of leaving the user with no
// tray icon and no word.
constexpr std::chrono::seconds creation_limit{30};

// A COM handler around a function: WebView2 calls Invoke, holds a reference
// while it needs the handler, and releases it.
template <typename Interface, const IID& iid, typename... Args>
class Handler final : public Interface {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
  std::atomic<ULONG> refs_{1};
};

// Makes a handler, hands it to `subscribe` and drops our own reference.
template <typename H, typename Fn, typename Subscribe>
HRESULT with_handler(Fn fn, Subscribe subscribe) {
  H* handler = new H(std::move(fn));
  const HRESULT hr = subscribe(handler);
  handler->Release();
  return hr;
}

using EnvironmentDone = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                ICoreWebView2Environment*>;
using ControllerDone = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                               IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                               ICoreWebView2Controller*>;
using ResourceRequested = Handler<ICoreWebView2WebResourceRequestedEventHandler,
                                  IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2WebResourceRequestedEventArgs*>;
using MessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler,
                                IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationStarting = Handler<ICoreWebView2NavigationStartingEventHandler,
                                   IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompleted = Handler<ICoreWebView2NavigationCompletedEventHandler,
                                    IID_ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                    ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler,
                                   IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;
using ProcessFailed = Handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
                              ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using ScriptAdded = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;

// A string WebView2 allocated, freed with CoTaskMemFree.
std::string take(LPWSTR text) {
  if (!text) return {};
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

template <typename T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// What the user is told when the view cannot start. The runtime is the
// usual cause: Windows 10 may lack it, and Wine has none.
Error start_failure(HRESULT hr) {
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED))
    return Error("The window of this program needs the Microsoft Edge WebView2 Runtime, which is not installed. "
                 "Install the Microsoft Edge WebView2 Runtime, then start the program again. (" + hex(hr) + ")");
  return Error("The web view that shows this program's window could not be started (" + hex(hr) +
               "). Installing or repairing the Microsoft Edge WebView2 Runtime may help.");
}

Error creation_timed_out() {
  return Error("The web view that shows this program's window did not start within " +
               std::to_string(creation_limit.count()) +
               " seconds. Installing or repairing the Microsoft Edge WebView2 Runtime may help.");
}

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// The loader's entry point, from WebView2Loader.dll beside the program (never
// a copy found elsewhere on the search path).
Result<CreateEnvironment> loader() {
  static HMODULE dll = [] {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return HMODULE{};
    std::wstring file(path, n);
    file = file.substr(0, file.find_last_of(L"\\/") + 1) + L"WebView2Loader.dll";
    return LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }();
  if (!dll)
    return fail("WebView2Loader.dll, which this program loads its web view with, is missing beside it: "
                "install the program again.");
  auto fn = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(dll, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!fn) return fail("WebView2Loader.dll beside this program is damaged: install the program again.");
  return fn;
}

// The settings this view differs from WebView2's defaults in, all here.
void apply_settings(ICoreWebView2Settings* s) {
  s->put_AreDefaultContextMenusEnabled(FALSE);
  s->put_AreDevToolsEnabled(FALSE);
  s->put_IsZoomControlEnabled(FALSE);
  s->put_IsStatusBarEnabled(FALSE);
  // The panel is no browser: no reload, print, find or the like from keys.
  ICoreWebView2Settings3* s3 = nullptr;
  if (SUCCEEDED(s->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(&s3))) && s3) {
    s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    s3->Release();
  }
}

// The page's background is the system's Canvas colour in the user's app
// theme: Chromium's dark Canvas, or white.
COREWEBVIEW2_COLOR page_background() {
  DWORD light = 1;
  DWORD size = sizeof light;
  RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
               L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return light ? COREWEBVIEW2_COLOR{255, 255, 255, 255} : COREWEBVIEW2_COLOR{255, 0x12, 0x12, 0x12};
}

class Win32WebView final : public WebView {
 public:
  explicit Win32WebView(WebViewOptions options) : options_(std::move(options)), host_(static_cast<HWND>(options_.host)) {
    SetWindowSubclass(host_, host_proc, subclass_id, reinterpret_cast<DWORD_PTR>(this));
    // on_ready comes from the loop, never from inside create().
    PostMessageW(host_, wm_start, 0, 0);
  }

  ~Win32WebView() override {
    RemoveWindowSubclass(host_, host_proc, subclass_id);
    KillTimer(host_, creation_timer);
    drop();
    *alive_ = false;
  }

  void load(const std::string& url) override {
    url_ = url;
    if (navigable_) view_->Navigate(widen(url).c_str());
  }

  void evaluate(const std::string& script) override {
    if (view_) view_->ExecuteScript(widen(script).c_str(), nullptr);
  }

  void focus() override {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

 private:
  static LRESULT CALLBACK host_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
    auto* self = reinterpret_cast<Win32WebView*>(data);
    switch (msg) {
      case wm_start:
        self->start();
        return 0;
      case wm_restart:
        // The browser process is gone and the view with it: a new one.
        self->drop();
        self->start();
        return 0;
      case wm_answer: {
        std::unique_ptr<std::string> script(reinterpret_cast<std::string*>(lp));
        self->evaluate(*script);
        return 0;
      }
      case WM_TIMER:
        if (wp != creation_timer) break;
        self->failed(creation_timed_out());
        return 0;
      case WM_SIZE:
        self->fit();
        break;
      case WM_MOVE:
        if (self->controller_) self->controller_->NotifyParentWindowPositionChanged();
        break;
      case WM_SHOWWINDOW:
        // A hidden view stops drawing and its timers slow down.
        if (self->controller_) self->controller_->put_IsVisible(wp ? TRUE : FALSE);
        break;
      default:
        break;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
  }

  // Lets go of the runtime's objects; handlers they still hold find them
  // gone.
  void drop() {
    *alive_ = false;
    alive_ = std::make_shared<bool>(true);
    navigable_ = false;
    reloaded_for_hang_ = false;
    if (controller_) controller_->Close();
    release(view_);
    release(controller_);
    release(environment_);
  }

  // The first start reports to on_ready; a later one (after the browser
  // process exited) can only be logged.
  void failed(Error error) {
    KillTimer(host_, creation_timer);
    drop();
    if (!readied_) {
      readied_ = true;
      if (options_.on_ready) options_.on_ready(tl::unexpected(std::move(error)));
      return;
    }
    log::error("the web view could not be made again: " + error.full_text());
  }

  // The view is made and the bridge's scripts are in: pages load now.
  void started() {
    KillTimer(host_, creation_timer);
    navigable_ = true;
    if (!readied_) {
      readied_ = true;
      if (options_.on_ready) options_.on_ready({});
    }
    if (!url_.empty()) view_->Navigate(widen(url_).c_str());
  }

  void start() {
    auto create = loader();
    if (!create) return failed(create.error());
    SetTimer(host_, creation_timer, static_cast<UINT>(std::chrono::milliseconds(creation_limit).count()), nullptr);
    const std::wstring data = options_.data_dir.empty() ? std::wstring() : options_.data_dir.wstring();
    auto alive = alive_;
    const HRESULT hr = with_handler<EnvironmentDone>(
        [this, alive](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
          if (!*alive) return S_OK;
          if (FAILED(result) || !environment) {
            failed(start_failure(FAILED(result) ? result : E_FAIL));
            return S_OK;
          }
          environment_ = environment;
          environment_->AddRef();
          create_controller();
          return S_OK;
        },
        [&](EnvironmentDone* handler) {
          return (*create)(nullptr, data.empty() ? nullptr : data.c_str(), nullptr, handler);
        });
    if (FAILED(hr)) failed(start_failure(hr));
  }

  void create_controller() {
    auto alive = alive_;
    const HRESULT hr = with_handler<ControllerDone>(
        [this, alive](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
          if (!*alive) return S_OK;
          if (FAILED(result) || !controller) {
            failed(start_failure(FAILED(result) ? result : E_FAIL));
            return S_OK;
          }
          controller_ = controller;
          controller_->AddRef();
          if (FAILED(controller_->get_CoreWebView2(&view_)) || !view_) {
            failed(start_failure(E_FAIL));
            return S_OK;
          }
          set_up();
          return S_OK;
        },
        [&](ControllerDone* handler) { return environment_->CreateCoreWebView2Controller(host_, handler); });
    if (FAILED(hr)) failed(start_failure(hr));
  }

  void fit() {
    if (!controller_) return;
    RECT r{};
    GetClientRect(host_, &r);
    controller_->put_Bounds(r);
  }

  void set_up() {
    fit();
    // What shows before the page has painted: its own background, not white.
    ICoreWebView2Controller2* controller2 = nullptr;
    if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller2, reinterpret_cast<void**>(&controller2))) &&
        controller2) {
      controller2->put_DefaultBackgroundColor(page_background());
      controller2->Release();
    }
    controller_->put_IsVisible(IsWindowVisible(host_) ? TRUE : FALSE);
    ICoreWebView2Settings* settings = nullptr;
    if (SUCCEEDED(view_->get_Settings(&settings)) && settings) {
      apply_settings(settings);
      settings->Release();
    }

    const std::wstring filter = widen(webview2::origin) + L"/*";
    view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    EventRegistrationToken token{};
    with_handler<ResourceRequested>(
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return serve(args); },
        [&](ResourceRequested* h) { return view_->add_WebResourceRequested(h, &token); });
    with_handler<MessageReceived>(
        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return message(args); },
        [&](MessageReceived* h) { return view_->add_WebMessageReceived(h, &token); });
    // Every frame stays on our own origin: the bridge's origin check relies
    // on it. Other navigations and new windows are refused.
    with_handler<NavigationStarting>(
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
          LPWSTR uri = nullptr;
          args->get_Uri(&uri);
          const std::string target = take(uri);
          if (!webview2::is_own_origin(target) && target != "about:blank") {
            args->put_Cancel(TRUE);
            return S_OK;
          }
          if (options_.on_load) options_.on_load(PageLoadStage::started);
          return S_OK;
        },
        [&](NavigationStarting* h) { return view_->add_NavigationStarting(h, &token); });
    with_handler<NavigationCompleted>(
        [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) -> HRESULT {
          // A page that loaded answers again: a later hang is a new one.
          reloaded_for_hang_ = false;
          if (options_.on_load) options_.on_load(PageLoadStage::finished);
          return S_OK;
        },
        [&](NavigationCompleted* h) { return view_->add_NavigationCompleted(h, &token); });
    with_handler<NewWindowRequested>(
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
          args->put_Handled(TRUE);
          return S_OK;
        },
        [&](NewWindowRequested* h) { return view_->add_NewWindowRequested(h, &token); });
    // A failed process would leave the window blank for good.
    with_handler<ProcessFailed>(
        [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
          COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
          args->get_ProcessFailedKind(&kind);
          switch (kind) {
            case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
              // The view is closed for good; it is made anew once this
              // handler has returned.
              PostMessageW(host_, wm_restart, 0, 0);
              break;
            case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
              view_->Reload();
              break;
            case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
              // Raised again every few seconds while the page hangs: one
              // reload per hang.
              if (!std::exchange(reloaded_for_hang_, true)) view_->Reload();
              break;
            default:
              break;
          }
          return S_OK;
        },
        [&](ProcessFailed* h) { return view_->add_ProcessFailed(h, &token); });

    // The bridge's scripts apply to documents made after their completion:
    // the page loads once every one of them has completed.
    scripts_pending_ = options_.document_start_scripts.size();
    if (scripts_pending_ == 0) return started();
    auto alive = alive_;
    for (const auto& script : options_.document_start_scripts) {
      const HRESULT hr = with_handler<ScriptAdded>(
          [this, alive](HRESULT result, LPCWSTR) -> HRESULT {
            if (!*alive) return S_OK;
            if (FAILED(result)) {
              failed(start_failure(result));
              return S_OK;
            }
            if (--scripts_pending_ == 0) started();
            return S_OK;
          },
          [&](ScriptAdded* h) { return view_->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), h); });
      if (FAILED(hr)) return failed(start_failure(hr));
    }
  }

  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ICoreWebView2WebResourceRequest* request = nullptr;
    if (FAILED(args->get_Request(&request)) || !request) return S_OK;
    LPWSTR uri = nullptr;
    request->get_Uri(&uri);
    request->Release();
    auto path = webview2::own_path(take(uri));
    webview2::Response response =
        path && options_.serve ? webview2::respond(options_.serve(*path)) : webview2::respond(std::optional<config::Asset>{});
    IStream* body = SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                                      static_cast<UINT>(response.body.size()));
    ICoreWebView2WebResourceResponse* answer = nullptr;
    if (SUCCEEDED(environment_->CreateWebResourceResponse(body, response.status, widen(response.reason).c_str(),
                                                          widen(response.headers).c_str(), &answer)) &&
        answer) {
      args->put_Response(answer);
      answer->Release();
    }
    if (body) body->Release();
    return S_OK;
  }

  HRESULT message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr;
    args->get_Source(&source);
    const bool own = webview2::is_own_origin(take(source));
    LPWSTR json = nullptr;
    args->get_WebMessageAsJson(&json);
    auto call = webview2::decode_call(take(json));
    // A message that names no document and call cannot be answered: it is
    // dropped.
    if (!call) return S_OK;
    HWND host = host_;
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto answer = [host, document = call->document, id = call->id, answered](bool ok, nlohmann::ordered_json value) {
      if (answered->exchange(true)) return;
      auto* script = new std::string(webview2::answer_script(document, id, ok, value));
      if (!PostMessageW(host, wm_answer, 0, reinterpret_cast<LPARAM>(script))) delete script;
    };
    if (!options_.on_message)
      answer(false, "invalid bridge message");
    else
      options_.on_message(own, call->message, answer);
    return S_OK;
  }

  WebViewOptions options_;
  HWND host_;
  ICoreWebView2Environment* environment_ = nullptr;
  ICoreWebView2Controller* controller_ = nullptr;
  ICoreWebView2* view_ = nullptr;
  // The page asked for; loaded once the view is made, and again in a view
  // made anew.
  std::string url_;
  // The view is made and its scripts are in.
  bool navigable_ = false;
  std::size_t scripts_pending_ = 0;
  bool reloaded_for_hang_ = false;
  bool readied_ = false;
  // Handlers still held by WebView2 after the view is gone find it false.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

// WebView2 runs its browser in processes of its own: nothing to settle in
// this one.
void WebView::prepare_process() {}

std::unique_ptr<WebView> WebView::create(WebViewOptions options) {
  return std::make_unique<Win32WebView>(std::move(options));
}

}  // namespace zarn::desktop
