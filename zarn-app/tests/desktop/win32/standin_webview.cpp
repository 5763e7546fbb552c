// A web view without a browser, for the Windows probe: Wine has no WebView2
// runtime. It stands behind the same seam as the real view: ready from the
// loop, the page "loads" (started, then finished) and then makes the one
// call the real page makes of its window, setting its size, through the
// real bridge. Scripts the application runs in the page are printed.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <mutex>

#include "desktop/webview.hpp"
#include "desktop/webview2_glue.hpp"

namespace zarn::desktop {

std::string app_url(std::string_view path) { return std::string(webview2::origin) + "/" + std::string(path); }

namespace {

constexpr UINT wm_start = WM_APP + 20;
constexpr UINT wm_loaded = WM_APP + 21;
constexpr UINT wm_answer = WM_APP + 22;
constexpr UINT_PTR subclass_id = 0x70726f62;

void print(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class StandInView final : public WebView {
 public:
  explicit StandInView(WebViewOptions options) : options_(std::move(options)), host_(static_cast<HWND>(options_.host)) {
    SetWindowSubclass(host_, proc, subclass_id, reinterpret_cast<DWORD_PTR>(this));
    PostMessageW(host_, wm_start, 0, 0);
  }
  ~StandInView() override { RemoveWindowSubclass(host_, proc, subclass_id); }

  void load(const std::string& url) override {
    print("LOAD " + url);
    // What the real view would serve for the page's document.
    auto path = webview2::own_path(url);
    auto response = webview2::respond(path && options_.serve ? options_.serve(*path) : std::optional<config::Asset>{});
    print("SERVE " + std::to_string(response.status) + " csp=" +
          (response.headers.find("\r\nContent-Security-Policy: default-src 'self'") != std::string::npos ? "yes" : "no"));
    if (options_.on_load) options_.on_load(PageLoadStage::started);
    PostMessageW(host_, wm_loaded, 0, 0);
  }
  void evaluate(const std::string& script) override { print("EVAL " + script); }
  void focus() override {}

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
    auto* self = reinterpret_cast<StandInView*>(data);
    if (msg == wm_start) {
      if (self->options_.on_ready) self->options_.on_ready({});
      return 0;
    }
    if (msg == wm_loaded) {
      if (self->options_.on_load) self->options_.on_load(PageLoadStage::finished);
      self->call_set_size();
      return 0;
    }
    if (msg == wm_answer) {
      std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lp));
      print("ANSWER " + *text);
      return 0;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
  }

  // The page's own call, as chrome.webview.postMessage would bring it.
  void call_set_size() {
    auto call = webview2::decode_call(R"({"doc":"probe","id":1,"cmd":"plugin:window|set_size","args":{"width":320,"height":240}})");
    if (!call || !options_.on_message) return;
    HWND host = host_;
    options_.on_message(true, call->message, [host](bool ok, nlohmann::ordered_json value) {
      auto* text = new std::string((ok ? "ok " : "error ") + value.dump());
      if (!PostMessageW(host, wm_answer, 0, reinterpret_cast<LPARAM>(text))) delete text;
    });
  }

  WebViewOptions options_;
  HWND host_;
};

}  // namespace

void WebView::prepare_process() {}

std::unique_ptr<WebView> WebView::create(WebViewOptions options) {
  return std::make_unique<StandInView>(std::move(options));
}

}  // namespace zarn::desktop
