// Serving the shell's page, the same for every desktop shell: each response with
// its media type and headers, each HTML response with the content policy and a
// nonce of its own. The shell supplies the scheme handler that calls this.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "page/shell_description.h"

namespace tovik {

struct PageResponse {
  std::string media_type;
  std::string body;
  /// Content-Type and Cache-Control on every response, and Content-Security-Policy
  /// on HTML ones.
  std::vector<std::pair<std::string, std::string>> headers;
};

/// Answers a request path on the page origin (still percent-encoded). The error is
/// the text the shell fails the request with.
std::expected<PageResponse, std::string> answer_page_request(const ShellPage& page,
                                                             std::string_view path);

/// The path (still percent-encoded, without query or fragment) of a request for the
/// page's origin, "/" for the origin alone; nothing for any other origin, which is
/// refused.
std::optional<std::string> page_request_path(std::string_view uri,
                                             std::string_view origin = kPageOrigin);

/// 16 random bytes in base64: the nonce of one HTML response.
std::string fresh_nonce();

/// Whether the URI is a document of the application page's origin (the shell's, when
/// it serves the page elsewhere than kPageOrigin). Only such a document may reach
/// the program through the bridge.
bool is_application_page(std::string_view uri, std::string_view origin = kPageOrigin);

}  // namespace tovik
