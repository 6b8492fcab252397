#pragma once
// COM as the WebView2 host uses it: an owner that releases one interface pointer,
// each event handler an object of ours with its own reference count, and an HRESULT
// becoming the web-view interface's ComError at the call that failed.
#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <utility>

#include "platform/sys_error.h"
#include "platform/web_view.h"

namespace kova::platform::win32 {

template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComRef& operator=(ComRef other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComRef() { reset(); }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  // Takes a reference the caller already holds (as an out parameter gives it).
  T** put() {
    reset();
    return &p_;
  }
  // Takes a new reference to `p`.
  static ComRef hold(T* p) {
    ComRef ref;
    ref.p_ = p;
    if (p) p->AddRef();
    return ref;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// The failure of one COM call: the system's message for its code.
inline ComError com_error(HRESULT result) {
  const auto code = static_cast<std::uint32_t>(result);
  return ComError{code, win32_message(code)};
}

// One WebView2 handler interface (Invoke with the handler's arguments), answering
// IUnknown and its own interface identifier.
template <class Interface, const IID& kIid, class... Args>
class ComHandler final : public Interface {
 public:
  using Body = std::function<HRESULT(Args...)>;
  static ComRef<Interface> make(Body body) {
    ComRef<Interface> ref;
    *ref.put() = new ComHandler(std::move(body));
    return ref;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return body_(args...); }

 private:
  explicit ComHandler(Body body) : body_(std::move(body)) {}
  std::atomic<ULONG> references_ = 1;
  Body body_;
};

// A string the callee allocated with CoTaskMemAlloc, released here.
class CoTaskText {
 public:
  ~CoTaskText() { CoTaskMemFree(text_); }
  LPWSTR* put() { return &text_; }
  const wchar_t* get() const { return text_ ? text_ : L""; }

 private:
  LPWSTR text_ = nullptr;
};

}  // namespace kova::platform::win32
