#pragma once
// The stand-in runtime's line to its driver: one loopback TCP connection per
// environment to the port in ZARN_WEBVIEW2_STANDIN_PORT, JSON lines both ways.
// What the driver sends arrives on the thread that made the link (the
// environment's UI thread) through a message window, one message per line,
// never inside a call of the program: so every event and completion the
// stand-in raises is asynchronous, as WebView2 documents.
#include <winsock2.h>
#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace standin {

class Link {
 public:
  using Receiver = std::function<void(const nlohmann::json&)>;
  // Connects; on failure `connected()` is false and nothing arrives.
  explicit Link(Receiver receiver);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  bool connected() const { return socket_ != INVALID_SOCKET; }
  void send(const nlohmann::json& message);
  // Runs `fn` later from the UI thread's loop, as a WebView2 callback.
  void post(std::function<void()> fn);
  // A breach of WebView2's contract by the program: told to the driver,
  // which records it for the test.
  void violation(const std::string& what);
  // Whether the caller is on the thread the environment was made on.
  bool on_ui_thread() const { return GetCurrentThreadId() == ui_thread_; }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void run(std::function<void()> fn);
  void read_lines();

  Receiver receiver_;
  DWORD ui_thread_;
  HWND window_ = nullptr;
  SOCKET socket_ = INVALID_SOCKET;
  std::mutex send_mutex_;
  std::thread reader_;
  // Callbacks run one after another: one that comes due while another is
  // still running (a nested message loop inside a handler) waits for it.
  int depth_ = 0;
  std::deque<std::function<void()>> waiting_;
};

// UTF-8 <-> UTF-16, and strings handed to the program (CoTaskMemAlloc'ed).
std::string narrow(const wchar_t* text);
std::wstring widen(const std::string& text);
LPWSTR duplicate(const std::wstring& text);

}  // namespace standin
