#pragma once

// The little of COM the window needs: an owning interface pointer, and handler objects
// whose Invoke runs a callable. Window-thread only, like every WebView2 call.
#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

#include "shell/webview2/webview2_api.hpp"

namespace mk::webview2 {

// Owns one reference; moves, never copies by accident.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* adopted) : p_(adopted) {}
  Ref(const Ref& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_ != nullptr) p_->Release();
  }
  // Takes a new reference to an interface handed in (a callback's argument).
  static Ref share(T* p) {
    if (p != nullptr) p->AddRef();
    return Ref(p);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: whatever was held is released first.
  T** put() {
    *this = Ref();
    return &p_;
  }
  // The same object through another of its interfaces, or none.
  template <class U>
  Ref<U> as() const {
    Ref<U> out;
    if (p_ != nullptr && kIid<U> != nullptr) {
      p_->QueryInterface(*kIid<U>, reinterpret_cast<void**>(out.put()));
    }
    return out;
  }

 private:
  T* p_ = nullptr;
};

// A text handed out by the runtime (CoTaskMemAlloc), freed with it.
class TaskText {
 public:
  TaskText() = default;
  TaskText(const TaskText&) = delete;
  TaskText& operator=(const TaskText&) = delete;
  ~TaskText() { ::CoTaskMemFree(text_); }
  LPWSTR* put() { return &text_; }
  std::wstring_view view() const { return text_ != nullptr ? std::wstring_view(text_) : L""; }

 private:
  LPWSTR text_ = nullptr;
};

// A handler interface (one Invoke after IUnknown's three) whose Invoke runs `run`.
template <class Interface, class... Args>
class Handler final : public Interface {
 public:
  static Ref<Interface> make(std::function<HRESULT(Args...)> run) {
    return Ref<Interface>(new Handler(std::move(run)));
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || (kIid<Interface> != nullptr && iid == *kIid<Interface>)) {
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
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return run_(args...); }

 private:
  explicit Handler(std::function<HRESULT(Args...)> run) : run_(std::move(run)) {}
  std::atomic<ULONG> refs_{1};
  std::function<HRESULT(Args...)> run_;
};

using EnvironmentCompleted = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    HRESULT, ICoreWebView2Controller*>;
using ScriptAdded =
    Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ResourceRequested = Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2WebResourceRequestedEventArgs*>;
using MessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationStarting = Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;
using DownloadStarting = Handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                                 ICoreWebView2DownloadStartingEventArgs*>;
using PermissionRequested = Handler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                                    ICoreWebView2PermissionRequestedEventArgs*>;
using ProcessFailed = Handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                              ICoreWebView2ProcessFailedEventArgs*>;
using ContentLoading = Handler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
                               ICoreWebView2ContentLoadingEventArgs*>;

}  // namespace mk::webview2
