#pragma once
// The arguments of the events the stand-in runtime raises besides
// WebResourceRequested: messages, navigations, new windows, process failures.
#include "com.hpp"

#include <objidl.h>

#include "WebView2.h"
#include "webview2_stubs.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace standin {

class MessageArgs final : public Com<Stub_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // Source and message are kept as UTF-8, with the message as JSON text. Each getter widens a
  // fresh copy.
  MessageArgs(std::string source, std::string json_text)
      : Com({IID_ICoreWebView2WebMessageReceivedEventArgs}), source_(std::move(source)), json_(std::move(json_text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    if (!source) return E_POINTER;
    *source = duplicate(widen(source_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    if (!value) return E_POINTER;
    *value = duplicate(widen(json_));
    return S_OK;
  }
  // Only a message whose JSON is a string gives text. "\"hi\"" gives hi, while {"a":1} or text
  // that does not parse gives null and E_INVALIDARG.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    if (!value) return E_POINTER;
    // Parsing does not throw. Bad text becomes a discarded value, which fails the is_string check
    // below.
    auto parsed = json::parse(json_, nullptr, false);
    if (!parsed.is_string()) {
      *value = nullptr;
      return E_INVALIDARG;
    }
    *value = duplicate(widen(parsed.get<std::string>()));
    return S_OK;
  }

 private:
  std::string source_, json_;
};

class NavigationStartingArgs final : public Com<Stub_ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::string uri, bool user, bool redirected, UINT64 id)
      : Com({IID_ICoreWebView2NavigationStartingEventArgs}), uri_(std::move(uri)), user_(user), redirected_(redirected), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    if (!uri) return E_POINTER;
    *uri = duplicate(widen(uri_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    return give(user, user_);
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
    return give(redirected, redirected_);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    return give(cancel, cancel_);
  }
  // A handler sets this during the event, and the raising code reads it back through cancelled().
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    return give(id, id_);
  }
  // This is read directly from C++, without going through get_Cancel.
  bool cancelled() const { return cancel_; }

 private:
  std::string uri_;
  BOOL user_, redirected_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
};

class NavigationCompletedArgs final : public Com<Stub_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(bool ok, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
      : Com({IID_ICoreWebView2NavigationCompletedEventArgs}), ok_(ok), status_(status), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* ok) override {
    return give(ok, ok_);
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    return give(status, status_);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    return give(id, id_);
  }

 private:
  BOOL ok_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  UINT64 id_;
};

class NewWindowArgs final : public Com<Stub_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::string uri, bool user) : Com({IID_ICoreWebView2NewWindowRequestedEventArgs}), uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    if (!uri) return E_POINTER;
    *uri = duplicate(widen(uri_));
    return S_OK;
  }
  // A handler sets this to claim the request, and the raising code reads it back through
  // handled().
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    return give(handled, handled_);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    return give(user, user_);
  }
  // This is read directly from C++, without going through get_Handled.
  bool handled() const { return handled_; }

 private:
  std::string uri_;
  BOOL user_;
  BOOL handled_ = FALSE;
};

class ProcessFailedArgs final : public Com<Stub_ICoreWebView2ProcessFailedEventArgs> {
 public:
  // Only the failure kind is carried. No other detail of the failure is reported.
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : Com({IID_ICoreWebView2ProcessFailedEventArgs}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    return give(kind, kind_);
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

}  // namespace standin
