// A WebView2 completion or event handler made from a function: the small COM object each call expects.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace tovek::shell_windows {

template <typename Interface, const IID& kIid, typename... Args>
class ComHandler final : public Interface {
 public:
  explicit ComHandler(std::function<HRESULT(Args...)> body) : body_(std::move(body)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return body_ ? body_(args...) : S_OK; }

 private:
  ~ComHandler() = default;
  std::atomic<ULONG> refs_{1};
  std::function<HRESULT(Args...)> body_;
};

// Releases a COM pointer when it goes.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* adopted) : p_(adopted) {}
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr& operator=(ComPtr o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** put() {
    *this = ComPtr();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }
  // Takes a reference to a pointer someone else owns.
  static ComPtr share(T* p) {
    if (p) p->AddRef();
    return ComPtr(p);
  }

 private:
  T* p_ = nullptr;
};

// A new handler, owned by the returned pointer; the call it is passed to takes its own reference.
template <typename Interface, const IID& kIid, typename... Args, typename F>
ComPtr<Interface> make_handler(F&& body) {
  return ComPtr<Interface>(
      new ComHandler<Interface, kIid, Args...>(std::function<HRESULT(Args...)>(std::forward<F>(body))));
}

}  // namespace tovek::shell_windows
