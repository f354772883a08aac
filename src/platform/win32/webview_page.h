// The parts of the WebView2 host that need no Windows header: where the page lives,
// the response headers in WebView2's form, and the text the HUD shows when no web
// view can be had. Tested on every platform.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/page/page_policy.h"
#include "core/page/page_server.h"

namespace tovik::win32 {

/// The virtual host the page is served under. A plain-scheme ".localhost" name never
/// reaches the network: WebView2 hands every request for it to WebResourceRequested.
inline constexpr std::string_view kWebViewOrigin = "http://tovik.localhost";

/// The page's origin and the sources the content policy names for this shell: its
/// files come from the page's own host, and its bridge is postMessage, which needs
/// no connect source.
const ShellOrigins& webview_origins();

/// The response's headers as WebView2's CreateWebResourceResponse takes them: one
/// "Name: value" per line, CR LF between lines. A header whose name or value holds a
/// line break is left out, so nothing can add a header of its own.
std::string response_header_lines(const PageResponse& response);

/// Where creating the web view failed.
enum class WebViewStage { Loader, Environment, Controller, Process };

/// The line the native card shows instead of the page, e.g. "HUD page unavailable:
/// Microsoft Edge WebView2 Runtime not found (0x80070002)". `system_text` is the
/// system's description of the code, used where no better words are known.
std::string webview_unavailable_notice(WebViewStage stage, std::uint32_t hresult,
                                       std::string_view system_text);

/// The line the card shows when the page's own navigation did not complete, with the
/// web view's error status (COREWEBVIEW2_WEB_ERROR_STATUS) in words, e.g. "HUD page
/// unavailable: the page could not be loaded (connection reset)".
std::string page_load_failed_notice(int web_error_status);

}  // namespace tovik::win32
