// Serves the page through the custom scheme, with the content policy header on
// every HTML response and a fresh nonce per load.
#include <libsoup/soup.h>

#include <random>

#include "platform/gtk/shell_impl.h"

namespace tovik {
namespace {

constexpr std::string_view kPageHost = "localhost";

std::string fresh_nonce() {
  std::random_device device;
  guchar bytes[16];
  for (std::size_t i = 0; i < sizeof bytes; i += 4) {
    const unsigned value = device();
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<guchar>(value >> (8 * k));
  }
  gtk::GMemoryPtr<gchar> text(g_base64_encode(bytes, sizeof bytes));
  return text.get();
}

void fail_request(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The path still percent-encoded, as the asset lookup decodes it itself; nothing
// when the request is not for the page's host.
std::optional<std::string> page_path(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return std::nullopt;
  const char* host = g_uri_get_host(parsed);
  std::optional<std::string> path;
  if (host && kPageHost == host) path = g_uri_get_path(parsed);
  g_uri_unref(parsed);
  return path;
}

using WeakImpl = std::weak_ptr<GtkShell::Impl>;

void serve(WebKitURISchemeRequest* request, gpointer data) {
  // WebKit may keep the context, and so this handler, alive after the shell.
  auto owner = static_cast<WeakImpl*>(data)->lock();
  if (!owner) return fail_request(request, "the application is shutting down");
  auto& impl = *owner;
  auto path = page_path(webkit_uri_scheme_request_get_uri(request));
  if (!path) return fail_request(request, "not a page of this application");

  WebAsset asset;
  try {
    asset = impl.config.page.serve(*path);
  } catch (...) {
    return fail_request(request, "the page file could not be read");
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", asset.media_type.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  if (asset.media_type.starts_with("text/html")) {
    std::string policy;
    try {
      policy = impl.config.page.policy(asset, fresh_nonce());
    } catch (...) {
      soup_message_headers_unref(headers);
      return fail_request(request, "the page's content policy could not be built");
    }
    soup_message_headers_replace(headers, "Content-Security-Policy", policy.c_str());
  }

  GBytes* bytes = g_bytes_new(asset.body.data(), asset.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.body.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset.media_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_page_scheme(GtkShell::Impl& impl) {
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(
      impl.context.get(), scheme.c_str(), serve, new WeakImpl(impl.weak_from_this()),
      [](gpointer data) { delete static_cast<WeakImpl*>(data); });
  // Module scripts and fetches are CORS requests, which WebKit refuses for a
  // custom scheme unless it is declared CORS-enabled.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(
      webkit_web_context_get_security_manager(impl.context.get()), scheme.c_str());
}

std::string page_url(const GtkShell::Impl& impl) {
  return std::string(kPageOrigin) + impl.config.start_path;
}

}  // namespace tovik
