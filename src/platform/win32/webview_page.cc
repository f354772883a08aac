/*
 * Builds the fixed strings and settings the WebView2 host needs, with no Windows call. The
 * functions keep no state between calls apart from one constant origins object. Both notice
 * builders start with the same "HUD page unavailable: " prefix and end with the cause in brackets,
 * a hex code for a failed creation or words for a failed load.
 */
#include "platform/win32/webview_page.h"

#include <cstdio>
#include <iterator>
#include <string>

namespace tovik::win32 {
namespace {

// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND): what the loader answers when no WebView2
// Runtime is installed (always so under Wine).
constexpr std::uint32_t kFileNotFound = 0x80070002;

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

const ShellOrigins& webview_origins() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const ShellOrigins origins{
      .page = kWebViewOrigin,
      .image_sources = {kWebViewOrigin},
      .connect_sources = {},
  };
  return origins;
}

std::string response_header_lines(const PageResponse& response) {
  std::string lines;
  for (const auto& [name, value] : response.headers) {
    // An empty name would give a line starting with ": ", which is no header.
    if (name.empty() || has_line_break(name) || has_line_break(value)) continue;
    // Tests the text so far, not the position, so a skipped first header leaves no leading CR LF.
    if (!lines.empty()) lines += "\r\n";
    lines += name + ": " + value;
  }
  return lines;
}

std::string webview_unavailable_notice(WebViewStage stage, std::uint32_t hresult,
                                       std::string_view system_text) {
  std::string reason;
  switch (stage) {
    case WebViewStage::Loader:
      reason = "WebView2Loader.dll could not be loaded: " + std::string(system_text);
      break;
    case WebViewStage::Environment:
      // Only this code gets fixed words; 0x80070005, say, falls through to the system's text.
      reason = hresult == kFileNotFound
                   ? std::string("Microsoft Edge WebView2 Runtime not found")
                   : "Microsoft Edge WebView2 Runtime could not start: " + std::string(system_text);
      break;
    case WebViewStage::Controller:
      reason = "the web view could not be created: " + std::string(system_text);
      break;
    case WebViewStage::Process:
      reason = "the web view's browser process ended";
      break;
  }
  // "0x", eight digits and the terminator take 11 of the 16 bytes.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hresult));
  return "HUD page unavailable: " + reason + " (" + code + ")";
}

std::string page_load_failed_notice(int web_error_status) {
  // COREWEBVIEW2_WEB_ERROR_STATUS, in the SDK's order.
  static constexpr std::string_view kStatus[] = {
      "unknown error",
      "certificate name is incorrect",
      "certificate expired",
      "client certificate has errors",
      "certificate revoked",
      "certificate is invalid",
      "server unreachable",
      "timed out",
      "invalid server response",
      "connection aborted",
      "connection reset",
      "disconnected",
      "cannot connect",
      "host name not resolved",
      "cancelled",
      "redirect failed",
      "unexpected error",
      "authentication required",
      "proxy authentication required",
  };
  // The table has 19 entries: 10 gives "connection reset", while 19 or -1 misses it and gives "web
  // error 19" or "web error -1".
  const std::string reason =
      web_error_status >= 0 && web_error_status < static_cast<int>(std::size(kStatus))
          ? std::string(kStatus[web_error_status])
          : "web error " + std::to_string(web_error_status);
  return "HUD page unavailable: the page could not be loaded (" + reason + ")";
}

}  // namespace tovik::win32
