// An owner for one COM interface reference (mingw-w64 has no WRL), and the small
// COM object that turns a callable into one of WebView2's handler interfaces.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace tovik::win32 {

/// Holds one reference; released when the owner goes. Not copyable.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  /// Takes over a reference the caller already holds.
  static ComPtr adopt(T* raw) {
    ComPtr p;
    p.raw_ = raw;
    return p;
  }
  /// Adds a reference of its own.
  static ComPtr share(T* raw) {
    if (raw) raw->AddRef();
    return adopt(raw);
  }
  ComPtr(ComPtr&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      raw_ = std::exchange(other.raw_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }

  T* get() const { return raw_; }
  T* operator->() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  /// For out-parameters: releases what is held, then receives the new reference.
  T** put() {
    reset();
    return &raw_;
  }
  void reset() {
    if (raw_) std::exchange(raw_, nullptr)->Release();
  }
  /// Another interface of the same object, or nothing.
  template <typename U>
  ComPtr<U> query(const IID& iid) const {
    ComPtr<U> other;
    if (raw_) raw_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
    return other;
  }

 private:
  T* raw_ = nullptr;
};

/// A COM object implementing `Interface`, whose one method Invoke(Args...) calls a
/// function. An exception never leaves Invoke: it becomes E_FAIL.
template <typename Interface, typename... Args>
class ComHandler final : public Interface {
 public:
  using Body = std::function<HRESULT(Args...)>;

  static ComPtr<Interface> make(const IID& iid, Body body) {
    return ComPtr<Interface>::adopt(new ComHandler(iid, std::move(body)));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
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
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return body_(args...);
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  ComHandler(const IID& iid, Body body) : iid_(iid), body_(std::move(body)) {}
  ~ComHandler() = default;

  const IID& iid_;
  std::atomic<ULONG> references_{1};
  Body body_;
};

/// Text that COM handed out with CoTaskMemAlloc, freed with CoTaskMemFree.
struct CoTaskText {
  LPWSTR text = nullptr;
  CoTaskText() = default;
  CoTaskText(const CoTaskText&) = delete;
  CoTaskText& operator=(const CoTaskText&) = delete;
  ~CoTaskText() { ::CoTaskMemFree(text); }
  LPWSTR* put() { return &text; }
  std::wstring value() const { return text ? std::wstring(text) : std::wstring(); }
};

}  // namespace tovik::win32
