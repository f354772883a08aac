// Serves the page through the custom scheme: WebKit's request and response around
// the shell-neutral answer_page_request.
#include <libsoup/soup.h>

#include "core/page_server.h"
#include "shell_backend.h"

namespace tovik::gtk {
namespace {

void fail_request(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish(WebKitURISchemeRequest* request, const PageResponse& answer) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  }
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.media_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

using WeakImpl = std::weak_ptr<GtkShell::Impl>;

void serve(WebKitURISchemeRequest* request, gpointer data) {
  // WebKit may keep the context, and so this handler, alive after the shell.
  auto owner = static_cast<WeakImpl*>(data)->lock();
  if (!owner) return fail_request(request, "the application is shutting down");
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto path = uri ? page_request_path(uri) : std::nullopt;
  if (!path) return fail_request(request, "not a page of this application");
  auto answer = answer_page_request(owner->description.page, *path);
  if (!answer) return fail_request(request, answer.error());
  finish(request, *answer);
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
  return std::string(kPageOrigin) + impl.description.start_path;
}

}  // namespace tovik::gtk
