// The stand-in runtime's connection to its driver; see link.hpp.
#include "link.hpp"

#include <objbase.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <memory>

namespace standin {

namespace {

// Posted to the link's own window by the reader thread, one per received line; the LPARAM carries
// a heap std::string that window_proc takes ownership of.
constexpr UINT wm_line = WM_APP + 1;
// Posted by post(); the LPARAM carries a heap std::function that window_proc takes ownership of
// and runs.
constexpr UINT wm_call = WM_APP + 2;
const wchar_t* const window_class = L"ZarnWebView2StandinLink";

// Registers the message-window class once per process through a function-local static; the class
// procedure is only DefWindowProcW, because each Link swaps in window_proc on its own window.
void register_class() {
  static const bool done = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = window_class;
    return RegisterClassW(&wc) != 0;
  }();
  (void)done;
}

// Returns INVALID_SOCKET, so that connected() is false, when the port variable is unset or empty,
// when Winsock fails to start, or when the connect fails.
SOCKET connect_to_driver() {
  const char* port = std::getenv("ZARN_WEBVIEW2_STANDIN_PORT");
  if (!port || !*port) return INVALID_SOCKET;
  // Winsock is started at most once per process; a failed start is remembered, and every later
  // link fails the same way.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return INVALID_SOCKET;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port text goes through atoi, so text that is not a number gives port 0 and the connect
  // fails.
  address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  // Turns off Nagle's algorithm so that each short JSON line goes out at once instead of waiting
  // to be merged with later writes.
  BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return s;
}

}  // namespace

Link::Link(Receiver receiver) : receiver_(std::move(receiver)), ui_thread_(GetCurrentThreadId()) {
  register_class();
  window_ = CreateWindowExW(0, window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  // The Link pointer is stored before the procedure is swapped in, so every message that reaches
  // window_proc finds it.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(window_proc));
  socket_ = connect_to_driver();
  // The reader thread is started only on a live socket; without one, nothing is ever posted as
  // wm_line.
  if (connected()) reader_ = std::thread([this] { read_lines(); });
}

// The socket is shut down and closed before the join, which makes the blocked recv in read_lines
// return; joining first would wait forever.
Link::~Link() {
  if (connected()) {
    shutdown(socket_, SD_BOTH);
    closesocket(socket_);
  }
  if (reader_.joinable()) reader_.join();
  // Lines and calls still queued are dropped with the window; their heap
  // parts leak, which is harmless in a test runtime.
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  // Userdata was cleared just before this, so any wm_line or wm_call handled while the window is
  // destroyed sees no Link and only frees its payload.
  DestroyWindow(window_);
}

void Link::send(const nlohmann::json& message) {
  if (!connected()) return;
  // The replace error handler swaps invalid UTF-8 for a replacement character instead of throwing;
  // the trailing newline ends the line for the driver.
  std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // The lock is held for the whole line so that sends from different threads never interleave
  // their bytes.
  std::lock_guard lock(send_mutex_);
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const int n = ::send(socket_, p, static_cast<int>(left), 0);
    // A send error or closed socket drops the rest of the line silently; the reader thread then
    // reports the driver gone.
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void Link::post(std::function<void()> fn) {
  auto* call = new std::function<void()>(std::move(fn));
  // If posting fails, the function never reaches window_proc and is freed here; otherwise
  // window_proc frees it.
  if (!PostMessageW(window_, wm_call, 0, reinterpret_cast<LPARAM>(call))) delete call;
}

void Link::violation(const std::string& what) {
  OutputDebugStringA(("webview2 stand-in: contract broken: " + what + "\n").c_str());
  send({{"t", "violation"}, {"text", what}});
}

// Keeps callbacks from nesting: depth_ is non-zero only while one runs. A callback that comes due
// inside it is reported and queued, and the outer run drains the queue in order before returning.
// For example, if A pumps messages and B arrives, B runs right after A returns.
void Link::run(std::function<void()> fn) {
  if (depth_ > 0) {
    violation("a callback came due while another was still running (a nested message loop inside a handler)");
    waiting_.push_back(std::move(fn));
    return;
  }
  ++depth_;
  fn();
  while (!waiting_.empty()) {
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    next();
  }
  --depth_;
}

LRESULT CALLBACK Link::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<Link*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == wm_line) {
    // Ownership is taken before the self check, so the string is freed even after the destructor
    // cleared userdata.
    std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lp));
    if (!self) return 0;
    // Parsing without exceptions gives a discarded value for a malformed line, which is then
    // ignored.
    auto message = nlohmann::json::parse(*line, nullptr, false);
    if (!message.is_discarded()) self->run([self, message] { self->receiver_(message); });
    return 0;
  }
  if (msg == wm_call) {
    std::unique_ptr<std::function<void()>> call(reinterpret_cast<std::function<void()>*>(lp));
    if (self) self->run(std::move(*call));
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void Link::read_lines() {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    // The buffer keeps any partial line across reads. For example, chunks "a\nb" then "c\n" post
    // "a" and then "bc".
    const int n = recv(socket_, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
      auto* line = new std::string(buffer, start, end - start);
      if (!PostMessageW(window_, wm_line, 0, reinterpret_cast<LPARAM>(line))) delete line;
    }
    buffer.erase(0, start);
  }
  // The driver went away: as the browser process exiting.
  auto* line = new std::string(R"({"t":"gone"})");
  // The synthetic gone line is posted when recv returns 0 or an error, including when the
  // destructor closes the socket.
  if (!PostMessageW(window_, wm_line, 0, reinterpret_cast<LPARAM>(line))) delete line;
}

std::string narrow(const wchar_t* text) {
  if (!text || !*text) return {};
  // The length asked for includes the terminating null, so the string is sized n - 1 and the
  // second call writes the null into the string's own terminator slot.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  // The length is passed explicitly, so no terminator is counted and n is exactly the number of
  // UTF-16 units.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

LPWSTR duplicate(const std::wstring& text) {
  // The caller frees the result with CoTaskMemFree. It returns null if the allocation fails;
  // otherwise the copy includes the terminator.
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out) std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
  return out;
}

}  // namespace standin
