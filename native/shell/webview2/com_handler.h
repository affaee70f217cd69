#pragma once
// WebView2 reports every event and every asynchronous completion to a small
// COM object with one Invoke method. MSVC projects make them with WRL's
// Callback, which mingw-w64 does not have; this template is the same thing:
// a reference-counted object of the handler interface whose Invoke calls a
// function.
//
//   auto handler = make_handler<ICoreWebView2NavigationStartingEventHandler>(
//       [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) { ...; return S_OK; });
//   view->add_NavigationStarting(handler.Get(), &token);
#include <atomic>
#include <functional>
#include <utility>

#include "webview2_sdk.h"

namespace vantrel::shell {

template <typename Interface, typename Method = decltype(&Interface::Invoke)>
class ComHandler;

template <typename Interface, typename... Args>
class ComHandler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;
  explicit ComHandler(Function function) : function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == __uuidof(Interface) || iid == __uuidof(IUnknown)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    return function_ ? function_(args...) : S_OK;
  }

 private:
  ~ComHandler() = default;
  std::atomic<ULONG> references_{1};
  Function function_;
};

template <typename Interface, typename Function>
ComPtr<Interface> make_handler(Function function) {
  ComPtr<Interface> handler;
  handler.Attach(new ComHandler<Interface>(std::move(function)));
  return handler;
}

}  // namespace vantrel::shell
