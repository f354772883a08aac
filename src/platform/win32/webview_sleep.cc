/*
 * Suspends and resumes a web view through ICoreWebView2_3, queried anew on each call. No sleep
 * state is kept here, so the caller has to hold it and pass it to wake_up.
 */
#include "platform/win32/webview_sleep.h"

#include "platform/win32/com_ptr.h"

namespace tovik::win32 {
namespace {

using Suspended = ComHandler<ICoreWebView2TrySuspendCompletedHandler, HRESULT, BOOL>;

template <typename T>
ComPtr<T> query(ICoreWebView2* view, const IID& iid) {
  return ComPtr<ICoreWebView2>::share(view).query<T>(iid);
}

}  // namespace

bool can_sleep(ICoreWebView2* view) {
  return view && query<ICoreWebView2_3>(view, IID_ICoreWebView2_3);
}

WebViewSleep put_to_sleep(ICoreWebView2* view, std::function<void(bool)> done) {
  if (!view) return WebViewSleep::Awake;
  if (auto suspendable = query<ICoreWebView2_3>(view, IID_ICoreWebView2_3)) {
    auto handler = Suspended::make(IID_ICoreWebView2TrySuspendCompletedHandler,
                                   [done](HRESULT result, BOOL suspended) {
                                     // A successful call can still report that the view was not
                                     // suspended, so both values must agree.
                                     done(SUCCEEDED(result) && suspended);
                                     return S_OK;
                                   });
    // Success means only that the attempt has begun; its outcome arrives through `done`. On the
    // Awake paths this function does not call `done` itself.
    if (SUCCEEDED(suspendable->TrySuspend(handler.get()))) return WebViewSleep::Suspending;
    return WebViewSleep::Awake;
  }
  return WebViewSleep::Awake;
}

void wake_up(ICoreWebView2* view, WebViewSleep how) {
  if (!view) return;
  if (how == WebViewSleep::Suspending || how == WebViewSleep::Suspended) {
    // Also while the suspension is still under way: it must not win over the show.
    if (auto suspendable = query<ICoreWebView2_3>(view, IID_ICoreWebView2_3)) suspendable->Resume();
  }
}

}  // namespace tovik::win32
