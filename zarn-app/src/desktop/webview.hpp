#pragma once
// The web view seam: a page served from memory under an app scheme, scripts
// added at document start, messages from the page with an answer each,
// scripts run in the page, and page-load stages. Linux: WebKitGTK 4.1
// (gtk/webview_gtk.cpp); Windows: WebView2 (win32/webview_win32.cpp).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/app.hpp"
#include "desktop/config/assets.hpp"
#include "zarn/error.hpp"

namespace zarn::desktop {

// The page's own origin: "app://localhost".
inline constexpr const char* app_scheme = "app";
inline constexpr const char* app_host = "localhost";
std::string app_url(std::string_view path);  // "app://localhost/" + path

struct WebViewOptions {
  // The native window the view fills and follows in size
  // (NativeWindow::handle()).
  void* host = nullptr;
  // The web view's own data (its profile); empty: the web view's default.
  std::filesystem::path data_dir;
  std::vector<std::string> document_start_scripts;
  // Answers one request of the app scheme by path ("/index.html").
  std::function<Result<std::optional<config::Asset>>(const std::string& path)> serve;
  // One message from the page; `own_origin` is whether the web view reports
  // the page's document as ours. `answer` may be called from any thread.
  std::function<void(bool own_origin, const nlohmann::json& message,
                     std::function<void(bool ok, nlohmann::ordered_json value)> answer)>
      on_message;
  std::function<void(PageLoadStage)> on_load;
  // Called once, on the UI thread and never inside create(): the view can
  // load pages now, or never will (the error says why, for the user: a
  // missing web view runtime, say). The application loads pages and runs its
  // set-up only once every window's view is ready, and ends with the error
  // shown when one fails.
  std::function<void(Result<void>)> on_ready;
};

class WebView {
 public:
  virtual ~WebView() = default;
  virtual void load(const std::string& url) = 0;
  // Runs `script` in the page; UI thread.
  virtual void evaluate(const std::string& script) = 0;
  virtual void focus() = 0;

  static std::unique_ptr<WebView> create(WebViewOptions options);
  // Settles what the toolkit and the web view's processes read from this
  // process's environment. Call once, before the toolkit and any other
  // thread start.
  static void prepare_process();
};

}  // namespace zarn::desktop
