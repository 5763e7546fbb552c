/*
 * Builds the web resource objects that the runtime hands to WebResourceRequested handlers and
 * turns back into a response for the driver. A handler's Response keeps status, reason, stream and
 * a header list; the ResponseHeaders wrappers from get_Headers share that list, so headers
 * appended through them appear in describe. describe reads the stream, base64-encodes it and
 * returns JSON that the runtime merges into its answer. wildcard decides whether a filter pattern
 * covers a URI, and parse_headers splits the header string given to CreateWebResourceResponse.
 */
#pragma once
// The web resource objects of the stand-in runtime: request, response and
// its headers, and the WebResourceRequested event's arguments; with the
// filters' wildcard match and the header string's parsing.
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

// Standard base64 with '=' padding: every 3 bytes become 4 characters; for example "Ma" becomes
// "TWE=", and empty input gives an empty string.
inline std::string base64(const std::string& bytes) {
  static const char* const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
  }
  // One byte left over gives two characters and two '='; two bytes give three characters and one
  // '='.
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
  }
  return out;
}

// WebView2's URI filters: '*' stands for any run of characters.
inline bool wildcard(const std::string& pattern, const std::string& text) {
  // Greedy match with backtracking: star and mark record the last '*' and the text position it
  // started at. On a mismatch, the '*' takes one more character and matching resumes. For example,
  // "a*c" against "abc" fails 'c' against 'b', retries from the next character, and matches. Only
  // '*' is special, and the comparison is case-sensitive.
  size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && (pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// "Name: value" lines separated by CR LF, as CreateWebResourceResponse takes them.
inline Headers parse_headers(const std::string& text) {
  Headers out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // A trailing CR LF moves start to the end and stops the loop, so it adds no empty entry.
    start = end + 2;
    const size_t colon = line.find(':');
    // Lines with no colon, or with an empty name, are skipped; the name is kept untrimmed and
    // duplicates stay in order.
    if (colon == std::string::npos || colon == 0) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    // Only spaces and tabs are trimmed, so "A:  1 \t" gives name "A" and value "1".
    value.erase(0, value.find_first_not_of(" \t"));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    out.emplace_back(name, value);
  }
  return out;
}

class ResponseHeaders final : public Com<Stub_ICoreWebView2HttpResponseHeaders> {
 public:
  explicit ResponseHeaders(std::shared_ptr<Headers> headers)
      : Com({IID_ICoreWebView2HttpResponseHeaders}), headers_(std::move(headers)) {}
  // Appends without replacing, so the same name can occur more than once.
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    headers_->emplace_back(narrow(name), narrow(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    return give(contains, find(narrow(name)) != nullptr);
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    if (!value) return E_POINTER;
    const std::string* found = find(narrow(name));
    if (!found) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    *value = duplicate(widen(*found));
    return S_OK;
  }

 private:
  // Names compare ignoring case through CompareStringOrdinal, and the first match wins.
  const std::string* find(const std::string& name) const {
    for (auto& [n, v] : *headers_)
      if (CompareStringOrdinal(widen(n).c_str(), -1, widen(name).c_str(), -1, TRUE) == CSTR_EQUAL) return &v;
    return nullptr;
  }
  std::shared_ptr<Headers> headers_;  // shared with the response
};

class Response final : public Com<Stub_ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::string reason, Headers headers)
      : Com({IID_ICoreWebView2WebResourceResponse}), content_(content), status_(status), reason_(std::move(reason)),
        headers_(std::make_shared<Headers>(std::move(headers))) {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (!content) return E_POINTER;
    *content = content_.p;
    if (*content) (*content)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = Ref<IStream>(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override {
    if (!headers) return E_POINTER;
    *headers = new ResponseHeaders(headers_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    return give(status, status_);
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    if (!reason) return E_POINTER;
    *reason = duplicate(widen(reason_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    reason_ = narrow(reason);
    return S_OK;
  }

  // What goes to Chromium: the status, the headers and the whole body.
  json describe() {
    // Reads from the stream's current position until Read fails or returns nothing, so the stream
    // is left at its end.
    std::string body;
    if (content_) {
      char chunk[65536];
      ULONG n = 0;
      while (SUCCEEDED(content_->Read(chunk, sizeof chunk, &n)) && n > 0) body.append(chunk, n);
    }
    json headers = json::array();
    for (auto& [n, v] : *headers_) headers.push_back({n, v});
    // The body is base64 so that arbitrary bytes survive the JSON line; headers go as [name,
    // value] pairs in order.
    return {{"status", status_}, {"reason", reason_}, {"headers", headers}, {"body", base64(body)}};
  }

 private:
  Ref<IStream> content_;
  int status_;
  std::string reason_;
  std::shared_ptr<Headers> headers_;
};

class Request final : public Com<Stub_ICoreWebView2WebResourceRequest> {
 public:
  Request(std::string uri, std::string method) : Com({IID_ICoreWebView2WebResourceRequest}), uri_(std::move(uri)), method_(std::move(method)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    if (!uri) return E_POINTER;
    *uri = duplicate(widen(uri_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    if (!method) return E_POINTER;
    *method = duplicate(widen(method_));
    return S_OK;
  }

 private:
  std::string uri_, method_;
};

// The event arguments own a Request built from the URI and method, and keep any response a handler
// puts.
class ResourceRequestedArgs final : public Com<Stub_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceRequestedArgs(std::string uri, std::string method, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : Com({IID_ICoreWebView2WebResourceRequestedEventArgs}), request_(new Request(std::move(uri), std::move(method))),
        context_(context) {
    request_.p->Release();  // Ref took its own
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    if (!request) return E_POINTER;
    *request = request_.p;
    request_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    if (!response) return E_POINTER;
    *response = response_.p;
    if (*response) (*response)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    response_ = Ref<ICoreWebView2WebResourceResponse>(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    return give(context, context_);
  }
  // Gives the runtime the response without adding a reference; it is null when no handler put one.
  ICoreWebView2WebResourceResponse* response() const { return response_.p; }

 private:
  Ref<Request> request_;
  Ref<ICoreWebView2WebResourceResponse> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

}  // namespace standin
