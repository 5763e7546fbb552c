/*
 * Runs one HTTPS GET through WinHTTP on the calling thread. Transfer opens a session, then for
 * each address in the redirect chain opens a connection and a request, sends it and reads the
 * status; a non-redirect answer has its body read in chunks under the size, total-time and stall
 * limits. Cancellation closes the connection and request handles from the cancelling thread, under
 * a mutex shared with request(), so the blocking call in progress fails and the failure is
 * reported as a cancellation.
 */
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "desktop/updater/http.hpp"
#include "zarn/control/wide.hpp"

namespace zarn::desktop::updater {
namespace {

using Clock = std::chrono::steady_clock;
using control::to_utf8;
using control::to_wide;

// The number of redirects followed before the transfer fails; a sixth redirect in a row is an
// error.
constexpr int kMaxRedirects = 5;

// WinHTTP's own codes are missing from the system's message table.
std::string describe(DWORD code) {
  // Timeout codes can come from WinHTTP, the system or the socket layer, and all three read the
  // same; the certificate failures likewise share one text.
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case ERROR_TIMEOUT:
    case WSAETIMEDOUT:
      return "the operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "couldn't resolve the host name";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "couldn't connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection was reset";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "the server's certificate isn't trusted";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "the TLS connection failed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "the server's answer isn't HTTP";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "the transfer was cancelled";
    default: break;
  }
  return Error::os(static_cast<int>(code)).message();
}

// Owns one WinHTTP handle and closes it when it is replaced or destroyed.
struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET h) : h(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset(HINTERNET next = nullptr) {
    if (h) WinHttpCloseHandle(h);
    h = next;
  }
};

// A cracked https address.
struct Address {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
};

std::optional<Address> crack(const std::wstring& url) {
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof c;
  // Lengths of -1 make WinHttpCrackUrl point the fields into `url` rather than copy them, so they
  // are copied out below while `url` is still alive.
  c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = c.dwSchemeLength = static_cast<DWORD>(-1);
  // Only https addresses with a host pass; anything else, a redirect to plain http included,
  // yields nothing and the caller fails.
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &c) || c.nScheme != INTERNET_SCHEME_HTTPS ||
      c.dwHostNameLength == 0)
    return std::nullopt;
  Address a;
  a.host.assign(c.lpszHostName, c.dwHostNameLength);
  a.port = c.nPort;
  a.path.assign(c.lpszUrlPath, c.dwUrlPathLength);
  a.path.append(c.lpszExtraInfo, c.dwExtraInfoLength);
  if (a.path.empty()) a.path = L"/";
  return a;
}

// `location` from a redirect, made absolute against `base`.
std::wstring resolve(const Address& base, const std::wstring& location) {
  // An absolute location is returned as is; its scheme is checked when the loop in run() cracks it
  // on the next round.
  if (location.find(L"://") != std::wstring::npos) return location;
  // A location starting with two slashes names only a host and path, and is forced to https.
  if (location.rfind(L"//", 0) == 0) return L"https:" + location;
  std::wstring origin = L"https://" + base.host + L":" + std::to_wstring(base.port);
  if (location.rfind(L"/", 0) == 0) return origin + location;
  auto dir = base.path.substr(0, base.path.find_first_of(L"?#"));
  return origin + dir.substr(0, dir.rfind(L'/') + 1) + location;
}

std::optional<std::wstring> header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  // This first query only learns the size in bytes; any other outcome means the header is absent.
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  // One extra character leaves room for the terminator; the resize then drops it, since the second
  // query reports the length without it.
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  return value;
}

class Transfer {
 public:
  Transfer(const HttpRequest& req, Cancellation& cancel) : req_(req), cancel_(cancel), start_(Clock::now()) {}
  // Drops the cancel action before the handles close, and waits for one that is running, so the
  // action never touches a destroyed Transfer.
  ~Transfer() { cancel_.forget(); }

  Result<HttpResponse> run() {
    session_.reset(WinHttpOpen(L"Zarn", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
    // Systems before 8.1 know only the configured proxy.
    if (!session_.h)
      session_.reset(WinHttpOpen(L"Zarn", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session_.h) return os_failure();
    // A cancelled transfer is ended by closing its handles under its feet.
    cancel_.on_cancel([this] {
      // The mutex keeps this from racing request(), which replaces the same handles.
      std::lock_guard lock(mutex_);
      request_.reset();
      connection_.reset();
    });

    std::wstring url = to_wide(req_.url);
    for (int redirects = 0;; ++redirects) {
      auto address = crack(url);
      if (!address)
        return fail("couldn't reach " + req_.peer + ": " +
                    (redirects ? "it redirected to an address that isn't HTTPS: " : "the address isn't HTTPS: ") +
                    to_utf8(url));
      auto status = request(*address);
      if (!status) return fail(status.error());
      // Only these statuses count as redirects; one without a Location header is returned as an
      // ordinary response, body and all.
      bool redirect = *status == 301 || *status == 302 || *status == 303 || *status == 307 || *status == 308;
      auto location = redirect ? header(request_.h, WINHTTP_QUERY_LOCATION) : std::nullopt;
      if (!location) return body(*status);
      // `redirects` counts those already followed: at 5, a further redirect fails instead of being
      // followed.
      if (redirects == kMaxRedirects)
        return fail("couldn't reach " + req_.peer + ": more than " + std::to_string(kMaxRedirects) + " redirects");
      url = resolve(*address, *location);
    }
  }

 private:
  // The default argument reads the last error at the call, so this must come straight after the
  // failing call.
  tl::unexpected<Error> os_failure(DWORD code = GetLastError()) {
    // Once cancelled, whatever error the closed handles caused is reported as the cancellation.
    if (cancel_.cancelled()) code = ERROR_WINHTTP_OPERATION_CANCELLED;
    // Wine reports a socket's receive timeout as the socket's own error.
    bool timed_out = code == ERROR_WINHTTP_TIMEOUT || code == ERROR_TIMEOUT || code == WSAETIMEDOUT;
    auto kind = timed_out ? ErrorKind::timed_out : ErrorKind::other;
    return fail("couldn't reach " + req_.peer + ": " + describe(code), kind);
  }

  tl::unexpected<Error> too_big() {
    return fail(req_.peer + " sent more than " + std::to_string(req_.max_bytes) + " bytes", ErrorKind::invalid_data);
  }

  // Milliseconds left of the whole transfer, at least 1.
  int left(std::chrono::milliseconds cap) const {
    // Example: with 60 s in all, 59.5 s gone and a 15 s cap, this gives 500; past the limit the
    // clamp still gives 1, so a timeout is never zero or negative.
    auto total = std::chrono::duration_cast<std::chrono::milliseconds>(req_.total_timeout - (Clock::now() - start_));
    return static_cast<int>(std::clamp<long long>(std::min(total, cap).count(), 1, INT_MAX));
  }

  std::chrono::milliseconds stall_window() const {
    // Without a stall limit, each blocking call may wait as long as the whole transfer.
    return req_.low_speed_bytes > 0 ? std::chrono::milliseconds(req_.low_speed_time)
                                    : std::chrono::milliseconds(req_.total_timeout);
  }

  // Bounds the next blocking call by what is left of the time limits.
  void set_timeouts() {
    int rest = left(stall_window());
    // Resolve, send and receive get the stall window and connect gets the connect timeout, each
    // cut to what is left of the total.
    WinHttpSetTimeouts(request_.h, rest, left(req_.connect_timeout), rest, rest);
    DWORD header_wait = static_cast<DWORD>(rest);
    WinHttpSetOption(request_.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &header_wait, sizeof header_wait);
  }

  bool out_of_time() const { return Clock::now() - start_ >= req_.total_timeout; }

  Result<DWORD> request(const Address& a) {
    {
      std::lock_guard lock(mutex_);
      // A cancel that came before this point has already run its one action, so new handles opened
      // now would have nothing to close them.
      if (cancel_.cancelled()) return os_failure(ERROR_WINHTTP_OPERATION_CANCELLED);
      request_.reset();
      connection_.reset(WinHttpConnect(session_.h, a.host.c_str(), a.port, 0));
      if (!connection_.h) return os_failure();
      request_.reset(WinHttpOpenRequest(connection_.h, L"GET", a.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
      if (!request_.h) return os_failure();
    }
    // Redirects are followed here, each checked to be HTTPS.
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request_.h, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);
    if (!req_.accept.empty()) {
      std::wstring accept = L"Accept: " + to_wide(req_.accept);
      WinHttpAddRequestHeaders(request_.h, accept.c_str(), static_cast<DWORD>(accept.size()),
                               WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    }
    set_timeouts();
    if (!WinHttpSendRequest(request_.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      return os_failure();
    if (!WinHttpReceiveResponse(request_.h, nullptr)) return os_failure();
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(request_.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return os_failure();
    return status;
  }

  Result<HttpResponse> body(DWORD status) {
    HttpResponse response;
    response.status = static_cast<long>(status);
    // A missing or unparsable length leaves the bound to the read loop alone.
    if (auto length = header(request_.h, WINHTTP_QUERY_CONTENT_LENGTH)) {
      // A declared length over the bound fails before anything is read.
      if (std::wcstoull(length->c_str(), nullptr, 10) > req_.max_bytes) return too_big();
    }
    auto window_start = Clock::now();
    std::size_t window_bytes = 0;
    auto stalled = [&] {
      return fail("couldn't reach " + req_.peer + ": the transfer stayed below " +
                      std::to_string(req_.low_speed_bytes) + " bytes per second for " +
                      std::to_string(req_.low_speed_time.count()) + " seconds",
                  ErrorKind::timed_out);
    };
    std::vector<std::uint8_t> chunk(64 * 1024);
    for (;;) {
      set_timeouts();
      // Ask what has arrived first: a read waits to fill its whole buffer.
      DWORD available = 0, n = 0;
      // When nothing is reported available a one-byte read is asked for, which waits for the next
      // data or the end.
      bool ok = WinHttpQueryDataAvailable(request_.h, &available) &&
                WinHttpReadData(request_.h, chunk.data(),
                                std::min(static_cast<DWORD>(chunk.size()), std::max<DWORD>(available, 1)), &n);
      if (!ok) {
        DWORD code = GetLastError();
        // A timeout with a stall limit set and total time left means the stall window passed
        // without data; otherwise it counts against the total time limit.
        if (code == ERROR_WINHTTP_TIMEOUT && req_.low_speed_bytes > 0 && !out_of_time()) return stalled();
        return os_failure(code);
      }
      if (n == 0) break;
      // The bound is checked before the chunk is appended, so the body never exceeds max_bytes.
      if (response.body.size() + n > req_.max_bytes) return too_big();
      response.body.insert(response.body.end(), chunk.begin(), chunk.begin() + n);
      if (out_of_time()) return os_failure(ERROR_WINHTTP_TIMEOUT);
      if (req_.low_speed_bytes > 0) {
        window_bytes += n;
        auto elapsed = Clock::now() - window_start;
        // The rate is judged only after a read returns data: at 100 bytes per second over 10 s,
        // 900 bytes in 12 s falls short of 1200 and fails; otherwise a new window starts.
        if (elapsed >= req_.low_speed_time) {
          auto seconds = std::chrono::duration<double>(elapsed).count();
          if (static_cast<double>(window_bytes) < static_cast<double>(req_.low_speed_bytes) * seconds)
            return stalled();
          window_start = Clock::now();
          window_bytes = 0;
        }
      }
    }
    return response;
  }

  const HttpRequest& req_;
  Cancellation& cancel_;
  Clock::time_point start_;
  std::mutex mutex_;
  // Declared so that the request closes first, the session last.
  Handle session_, connection_, request_;
};

}  // namespace

Result<HttpResponse> fetch(const HttpRequest& req, Cancellation& cancel) {
  Transfer transfer(req, cancel);
  return transfer.run();
}

// WinHTTP is the system's own, already shared: transfers run in the program.
std::optional<int> serve_transfer_if_asked(int, char**) { return std::nullopt; }

}  // namespace zarn::desktop::updater
