/*
 * Turns a webview's request for a page URI into a response with headers. `page_request_path` first
 * reduces the URI to a path or rejects its origin, then `answer_page_request` fetches the asset
 * through the shell's callbacks and gives HTML a policy built around a new nonce. Exceptions from
 * those callbacks become error texts. `is_application_page` is a separate check on whole document
 * URIs.
 */
#include "page/page_server.h"

#include <array>
#include <cstdint>
#include <random>

#include "base/utf8.h"

namespace tovik {
namespace {

// Packs three bytes into 24 bits and emits four 6-bit digits; missing bytes count as zero and
// their digits become '='. The single byte 0x4D gives indexes 19 and 16, so "TQ==".
std::string base64(const std::uint8_t* bytes, std::size_t size) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (i + 1 < size) n |= std::uint32_t{bytes[i + 1]} << 8;
    if (i + 2 < size) n |= bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[n & 63] : '=';
  }
  return out;
}

}  // namespace

std::optional<std::string> page_request_path(std::string_view uri, std::string_view origin) {
  // Scheme and host compare without case, as URLs do; anything after the host but a
  // path (a port, user information, another host that merely starts the same) is
  // another origin.
  if (uri.size() < origin.size() ||
      !equals_ignoring_ascii_case(uri.substr(0, origin.size()), origin)) {
    return std::nullopt;
  }
  std::string_view rest = uri.substr(origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') {
    return std::nullopt;
  }
  // Without a query or fragment the search gives npos and the whole rest is kept; "/a?b#c" becomes
  // "/a", and "?b" becomes empty, hence "/".
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string("/") : std::string(rest);
}

std::expected<PageResponse, std::string> answer_page_request(const ShellPage& page,
                                                             std::string_view path) {
  if (!page.serve || !page.policy) return std::unexpected("the shell has no page to serve");
  WebAsset asset;
  try {
    asset = page.serve(path);
  } catch (...) {
    return std::unexpected("the page file could not be read");
  }
  PageResponse response{.media_type = asset.media_type};
  response.headers = {{"Content-Type", asset.media_type}, {"Cache-Control", "no-store"}};
  // A prefix test, so a type with parameters such as "text/html; charset=utf-8" gets a policy too.
  if (asset.media_type.starts_with("text/html")) {
    try {
      response.headers.emplace_back("Content-Security-Policy", page.policy(asset, fresh_nonce()));
    } catch (...) {
      // HTML fails outright here rather than going out without its policy.
      return std::unexpected("the page's content policy could not be built");
    }
  }
  // Moved only at the end, because the policy callback above is handed the whole asset.
  response.body = std::move(asset.body);
  return response;
}

std::string fresh_nonce() {
  std::random_device device;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t value = device();
    // Each 32-bit draw fills four bytes, lowest first, so the array size must stay a multiple of
    // four.
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(value >> (8 * k));
  }
  return base64(bytes.data(), bytes.size());
}

// Stricter than `page_request_path`: case matters, and the origin must be followed by a slash, so
// the bare origin is refused.
bool is_application_page(std::string_view uri, std::string_view origin) {
  return uri.starts_with(origin) && uri.substr(origin.size()).starts_with('/');
}

}  // namespace tovik
