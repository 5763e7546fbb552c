#pragma once
// What every object of the stand-in runtime is made of: IUnknown for one
// chain of interfaces, owned references, and the handlers of one event.
#include "link.hpp"

#include <objidl.h>

#include "WebView2.h"
#include "webview2_stubs.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace standin {

using nlohmann::json;

const HRESULT invalid_state = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// IUnknown for one chain of interfaces (single inheritance: one pointer
// serves every IID of the chain).
template <typename Base>
class Com : public Base {
 public:
  explicit Com(std::initializer_list<IID> iids) : iids_(iids) {}
  virtual ~Com() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    const bool known = IsEqualIID(riid, IID_IUnknown) ||
                       std::any_of(iids_.begin(), iids_.end(), [&](const IID& iid) { return IsEqualIID(riid, iid); });
    if (!known) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<Base*>(this);
    this->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::vector<IID> iids_;
  std::atomic<ULONG> refs_{1};
};

// A getter's answer: the value through its out-parameter.
template <typename T, typename V>
HRESULT give(T* out, V&& value) {
  if (!out) return E_POINTER;
  *out = std::forward<V>(value);
  return S_OK;
}

template <typename T>
struct Ref {  // an owned COM reference
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* q) : p(q) {
    if (p) p->AddRef();
  }
  Ref(const Ref& o) : Ref(o.p) {}
  Ref& operator=(const Ref& o) {
    if (o.p) o.p->AddRef();
    if (p) p->Release();
    p = o.p;
    return *this;
  }
  ~Ref() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

inline std::int64_t next_number() {
  static std::atomic<std::int64_t> n{1};
  return n++;
}

// Event handlers registered with add_*, each with its token.
template <typename Handler>
class Handlers {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    token->value = next_number();
    list_.emplace_back(token->value, Ref<Handler>(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    list_.erase(std::remove_if(list_.begin(), list_.end(), [&](auto& e) { return e.first == token.value; }),
                list_.end());
    return S_OK;
  }
  void clear() { list_.clear(); }
  template <typename... Args>
  void raise(Args... args) {
    auto copy = list_;  // a handler may remove itself
    for (auto& [_, handler] : copy) handler->Invoke(args...);
  }

 private:
  std::vector<std::pair<std::int64_t, Ref<Handler>>> list_;
};

}  // namespace standin
