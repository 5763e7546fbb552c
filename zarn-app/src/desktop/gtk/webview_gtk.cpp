// WebKitGTK 4.1 behind the web view seam.
#include <webkit2/webkit2.h>

#include <memory>

#include "desktop/bridge_scripts.hpp"
#include "desktop/gtk/webview_settings_gtk.h"
#include "desktop/webview.hpp"
#include "platform/environment.hpp"

namespace zarn::desktop {

std::string app_url(std::string_view path) {
  return std::string(app_scheme) + "://" + app_host + "/" + std::string(path);
}

namespace {

const std::string own_origin_text = std::string(app_scheme) + "://" + app_host;

bool is_own_origin(const char* uri) {
  if (!uri) return false;
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  if (!origin) return false;
  gchar* text = webkit_security_origin_to_string(origin);
  bool own = text && own_origin_text == text;
  g_free(text);
  webkit_security_origin_unref(origin);
  return own;
}

// The one web context of the process: the app scheme and the profile folder
// belong to it, and a scheme can be registered only once.
struct Context {
  WebKitWebContext* context = nullptr;
  std::function<Result<std::optional<config::Asset>>(const std::string&)> serve;
};

void finish_with(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
                 const std::string& content_type, const std::optional<std::string>& csp) {
  auto* bytes = new std::string(std::move(body));
  GBytes* data = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(data));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* ctx = static_cast<Context*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!is_own_origin(uri) || !path) {
    finish_with(request, 404, "Not Found", "", "text/plain", std::nullopt);
    return;
  }
  auto asset = ctx->serve(path);
  if (!asset) {
    finish_with(request, 500, "Internal Server Error", asset.error().message(), "text/plain", std::nullopt);
  } else if (!*asset) {
    finish_with(request, 404, "Not Found", "", "text/plain", std::nullopt);
  } else {
    finish_with(request, 200, "OK", std::move((*asset)->bytes), (*asset)->content_type, (*asset)->csp);
  }
}

Context& shared_context(const WebViewOptions& options) {
  static Context* ctx = [&] {
    auto* c = new Context;
    c->serve = options.serve;
    WebKitWebsiteDataManager* manager = nullptr;
    if (!options.data_dir.empty()) {
      const auto data = (options.data_dir / "webview").string();
      const auto cache = (options.data_dir / "webview" / "cache").string();
      manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                cache.c_str(), nullptr);
    }
    WebKitMemoryPressureSettings* pressure = zarn_web_memory_pressure_settings();
    c->context = WEBKIT_WEB_CONTEXT(
        manager ? g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, "memory-pressure-settings",
                               pressure, nullptr)
                : g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    if (manager) g_object_unref(manager);
    webkit_web_context_register_uri_scheme(c->context, app_scheme, serve_request, c, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(c->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
    return c;
  }();
  return *ctx;
}

class GtkWebView final : public WebView {
 public:
  explicit GtkWebView(WebViewOptions options) : options_(std::move(options)) {
    Context& ctx = shared_context(options_);
    content_ = webkit_user_content_manager_new();
    const char* allow[] = {"app://localhost/*", nullptr};
    for (const auto& source : options_.document_start_scripts) {
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(content_, script);
      webkit_user_script_unref(script);
    }
    g_signal_connect(content_, (std::string("script-message-with-reply-received::") + bridge_handler).c_str(),
                     G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, bridge_handler, nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx.context, "user-content-manager",
                                         content_, nullptr));
    g_object_ref_sink(view_);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    zarn_tune_web_settings(settings);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

    if (options_.host) attach(GTK_WINDOW(options_.host));
    // Nothing can keep a WebKitGTK view from loading: it is ready at once,
    // yet it says so from the loop, as every web view does.
    ready_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, on_ready_now, this, nullptr);
  }

  ~GtkWebView() override {
    if (ready_source_) g_source_remove(ready_source_);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(view_);
    g_object_unref(content_);
  }

  void load(const std::string& url) override { webkit_web_view_load_uri(view_, url.c_str()); }
  void evaluate(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  void focus() override { gtk_widget_grab_focus(GTK_WIDGET(view_)); }

 private:
  // The view fills its window. GTK lays out nothing in a window that was
  // never shown, and a web view that was never given a size lays its page
  // out at no width at all: a page that measures itself while the window is
  // still hidden (a login start, a slow first start) would measure its text
  // wrapped word by word. So the view gets the window's size before its page
  // loads.
  void attach(GtkWindow* host) {
    GtkWidget* view = GTK_WIDGET(view_);
    gtk_container_add(GTK_CONTAINER(host), view);
    gtk_widget_show(view);
    int width = 0, height = 0;
    gtk_window_get_size(host, &width, &height);
    GtkRequisition minimum;
    gtk_widget_get_preferred_size(view, &minimum, nullptr);
    GtkAllocation area{0, 0, width, height};
    gtk_widget_size_allocate(view, &area);
  }

  static gboolean on_ready_now(gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    self->ready_source_ = 0;
    if (self->options_.on_ready) self->options_.on_ready({});
    return G_SOURCE_REMOVE;
  }

  // An answer crosses to the UI thread before it touches WebKit.
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string json;
  };

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    // The origin is the one WebKit reports for the document in the view; the
    // navigation policy keeps every frame on that origin.
    const bool own = is_own_origin(webkit_web_view_get_uri(self->view_));
    gchar* text = jsc_value_to_json(value, 0);
    nlohmann::json message = text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
    g_free(text);

    auto* pending = new Pending{webkit_script_message_reply_ref(reply),
                                JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), {}};
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto answer = [pending, answered](bool ok, nlohmann::ordered_json result) {
      if (answered->exchange(true)) return;
      nlohmann::ordered_json envelope = ok ? nlohmann::ordered_json{{"ok", true}, {"value", std::move(result)}}
                                           : nlohmann::ordered_json{{"ok", false}, {"error", std::move(result)}};
      pending->json = envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      g_main_context_invoke(nullptr, deliver, pending);
    };
    if (!self->options_.on_message || message.is_discarded())
      answer(false, "invalid bridge message");
    else
      self->options_.on_message(own, message, answer);
    return TRUE;
  }

  static gboolean deliver(gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    JSCValue* value = jsc_value_new_from_json(pending->context, pending->json.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    return G_SOURCE_REMOVE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    if (!self->options_.on_load) return;
    if (event == WEBKIT_LOAD_STARTED) self->options_.on_load(PageLoadStage::started);
    if (event == WEBKIT_LOAD_FINISHED) self->options_.on_load(PageLoadStage::finished);
  }

  // A crashed page would leave the window blank for good: load it again.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
  }

  // Every frame stays on our own origin: the bridge's origin check relies on
  // it. Other navigations and new windows are refused.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool blank = uri && std::string_view(uri) == "about:blank";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (blank || is_own_origin(uri))) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  WebViewOptions options_;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  guint ready_source_ = 0;
};

}  // namespace

// The programs we start get the environment without these (a player or a
// file manager is no place for them).
void WebView::prepare_process() {
  for (const auto& [name, value] : zarn_environment) platform::set_own_variable(name, value);
}

std::unique_ptr<WebView> WebView::create(WebViewOptions options) {
  return std::make_unique<GtkWebView>(std::move(options));
}

}  // namespace zarn::desktop
