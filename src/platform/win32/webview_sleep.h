// How a WebView2 web view sleeps while its window is hidden: TrySuspend, where the
// runtime has it (ICoreWebView2_3, every runtime since 1.0.774). The memory target
// (ICoreWebView2_19) is left alone: WebView2's documentation asks for one way or the
// other, never both, ignores the target while suspended, and every runtime that has
// the target has TrySuspend too. A runtime without it does not sleep.
#pragma once

#include <windows.h>

// clang-format off: WebView2.h needs the COM declarations of <windows.h> first.
#include <WebView2.h>
// clang-format on

#include <functional>

namespace tovik::win32 {

enum class WebViewSleep { Awake, Suspending, Suspended };

/// Whether the runtime behind `view` can suspend it at all.
bool can_sleep(ICoreWebView2* view);

/// Puts `view` to sleep (it must be invisible already); `done(asleep)` runs on the loop
/// thread when a suspension has been tried. Awake when the runtime cannot.
WebViewSleep put_to_sleep(ICoreWebView2* view, std::function<void(bool asleep)> done);

/// Wakes `view` from `how`; nothing for Awake.
void wake_up(ICoreWebView2* view, WebViewSleep how);

}  // namespace tovik::win32
