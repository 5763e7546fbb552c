/*
 * Runs one HTTPS request through libcurl, which is loaded with dlopen on first use and then kept
 * for the life of the process. curl_library caches either the function table or the load failure,
 * so a missing library fails every later request the same way. curl_transfer configures an easy
 * handle and writes the body through a size-capped sink. It polls the Cancellation from the
 * progress callback and maps libcurl's outcomes to error kinds.
 */
#include "desktop/updater/curl_posix.hpp"

#include <dlfcn.h>

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace zarn::desktop::updater {
namespace {

// libcurl and the TLS, LDAP, SSH and RTMP libraries it brings are loaded
// when the transfer starts, not with the program: the transfer's process
// would otherwise link a dozen libraries before it even knows it will run
// one.
struct Curl {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

template <typename F>
bool find(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(library, name));
  return slot != nullptr;
}

Result<Curl> load_curl() {
  // RTLD_NOW resolves every symbol now, so a broken library fails here rather than mid-transfer;
  // RTLD_LOCAL keeps its symbols out of the global namespace.
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    return fail(std::string("couldn't load libcurl: ") + (why ? why : "unknown error"));
  }
  Curl c{};
  // Each slot must be filled, since every function is later called without a check.
  const bool all = find(library, "curl_global_init", c.global_init) && find(library, "curl_easy_init", c.easy_init) &&
                   find(library, "curl_easy_cleanup", c.easy_cleanup) &&
                   find(library, "curl_easy_setopt", c.easy_setopt) &&
                   find(library, "curl_easy_perform", c.easy_perform) &&
                   find(library, "curl_easy_getinfo", c.easy_getinfo) &&
                   find(library, "curl_easy_strerror", c.easy_strerror) &&
                   find(library, "curl_slist_append", c.slist_append) &&
                   find(library, "curl_slist_free_all", c.slist_free_all);
  if (!all) {
    dlclose(library);
    return fail("libcurl lacks a function this program uses");
  }
  // Runs once, inside the cached load, because libcurl needs global init before any easy handle
  // exists.
  c.global_init(CURL_GLOBAL_DEFAULT);
  return c;
}

const Result<Curl>& curl_library() {
  // A function-local static is built by the first caller while concurrent callers wait, and a
  // failure is never retried.
  static const Result<Curl> loaded = load_curl();
  return loaded;
}

struct Sink {
  std::vector<std::uint8_t>* body;
  std::size_t max_bytes;
  bool too_big = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  // With max_bytes 100, 90 held and a chunk of 20, the transfer stops. Returning fewer bytes than
  // offered makes libcurl fail with a write error, which too_big tells apart.
  if (sink->body->size() + n > sink->max_bytes) {
    sink->too_big = true;
    return 0;  // ends the transfer
  }
  sink->body->insert(sink->body->end(), data, data + n);
  return n;
}

// Asked often enough (about once a second even when nothing arrives) that
// a cancelled transfer ends soon.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes libcurl abort the transfer as aborted by callback.
  return static_cast<Cancellation*>(user)->cancelled() ? 1 : 0;
}

}  // namespace

Result<HttpResponse> curl_transfer(const HttpRequest& req, Cancellation& cancel) {
  const auto& api = curl_library();
  if (!api) return tl::unexpected(api.error().context("couldn't start a request to " + req.peer));
  const Curl& lib = *api;
  std::unique_ptr<CURL, decltype(lib.easy_cleanup)> curl(lib.easy_init(), lib.easy_cleanup);
  if (!curl) return fail("couldn't start a request to " + req.peer);
  HttpResponse response;
  Sink sink{&response.body, req.max_bytes};
  char error[CURL_ERROR_SIZE] = {};

  curl_slist* headers = nullptr;
  if (!req.accept.empty()) headers = lib.slist_append(headers, ("Accept: " + req.accept).c_str());
  std::unique_ptr<curl_slist, decltype(lib.slist_free_all)> header_list(headers, lib.slist_free_all);

  CURL* c = curl.get();
  lib.easy_setopt(c, CURLOPT_URL, req.url.c_str());
  // TLS only, redirects included: what is fetched here decides what runs.
  lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  lib.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  lib.easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  lib.easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  lib.easy_setopt(c, CURLOPT_USERAGENT, "Zarn");
  lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(req.connect_timeout.count()));
  lib.easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(req.total_timeout.count()));
  // Only when a floor is given does libcurl abort a transfer that stays below it for
  // low_speed_time.
  if (req.low_speed_bytes > 0) {
    lib.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, req.low_speed_bytes);
    lib.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.low_speed_time.count()));
  }
  // Refuses a body whose announced size exceeds the cap before it arrives; the sink catches bodies
  // of unannounced size.
  lib.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_bytes));
  if (!req.ca_file.empty()) lib.easy_setopt(c, CURLOPT_CAINFO, req.ca_file.c_str());
  lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
  lib.easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  lib.easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  lib.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  lib.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
  lib.easy_setopt(c, CURLOPT_XFERINFODATA, &cancel);

  CURLcode rc = lib.easy_perform(c);
  // Either cap means the body was too large, which is reported as invalid data, not as a network
  // failure.
  if (sink.too_big || rc == CURLE_FILESIZE_EXCEEDED)
    return fail(req.peer + " sent more than " + std::to_string(req.max_bytes) + " bytes", ErrorKind::invalid_data);
  if (rc != CURLE_OK) {
    // Prefers libcurl's detailed message and falls back to the code's generic text, then trims
    // trailing newlines and spaces.
    std::string detail = error[0] ? error : lib.easy_strerror(rc);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    // Only a timeout gets its own kind; a cancellation ends here as other.
    auto kind = rc == CURLE_OPERATION_TIMEDOUT ? ErrorKind::timed_out : ErrorKind::other;
    return fail("couldn't reach " + req.peer + ": " + detail, kind);
  }
  // The HTTP status is recorded, not checked, so a 404 still returns a response.
  lib.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace zarn::desktop::updater
