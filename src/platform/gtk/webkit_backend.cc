// WebKitGTK's side of the page shell, translation only: the custom scheme's requests,
// the script message handler's messages and their replies, in and out of WebKit's
// types; what each one gets is the core's decision (PageBackend).
#include "webkit_backend.h"

#include <libsoup/soup.h>

#include "core/page/bridge_script.h"

namespace tovik::gtk {
namespace {

using WeakImpl = std::weak_ptr<GtkShell::Impl>;
using Impl = GtkShell::Impl;

constexpr char kHandlerName[] = "tovik";
constexpr char kPostFunction[] = "window.webkit.messageHandlers.tovik.postMessage";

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

void serve(WebKitURISchemeRequest* request, gpointer data) {
  // WebKit may keep the context, and so this handler, alive after the shell.
  auto owner = static_cast<WeakImpl*>(data)->lock();
  if (!owner) return fail_request(request, "the application is shutting down");
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto answer = owner->page_request(uri ? uri : "");
  if (!answer) return fail_request(request, answer.error().text);
  finish(request, *answer);
}

// WebKit's answer object for one message, with the context its value is made in.
// Both belong to the GTK thread: the core hands the reply back there.
class WebKitAnswer {
 public:
  WebKitAnswer(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~WebKitAnswer() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  WebKitAnswer(const WebKitAnswer&) = delete;
  WebKitAnswer& operator=(const WebKitAnswer&) = delete;

  void answer(const std::string& envelope) {
    GObjectPtr<JSCValue> value(jsc_value_new_string(context_, envelope.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw,
                    gpointer data) {
  auto answer = std::make_shared<WebKitAnswer>(raw, jsc_value_get_context(value));
  auto owner = static_cast<WeakImpl*>(data)->lock();
  if (!owner) {
    answer->answer(error_envelope("the application is shutting down"));
    return TRUE;
  }
  std::string text;
  if (jsc_value_is_string(value)) {
    GMemoryPtr<char> owned(jsc_value_to_string(value));
    text = owned.get();
  }
  const char* source = owner->view ? webkit_web_view_get_uri(owner->view) : nullptr;
  try {
    owner->page_message(source ? source : "", text,
                        [answer](const std::string& envelope) { answer->answer(envelope); });
  } catch (...) {
    answer->answer(error_envelope("the bridge message could not be handled"));
  }
  // Answered later, from the loop, through the reply that holds its own reference.
  return TRUE;
}

}  // namespace

void attach_page(Impl& impl) {
  // The page's origin names the scheme WebKit hands to us ("tovik" of tovik://localhost).
  const std::string_view origin = impl.description.origins.page;
  const std::string scheme(origin.substr(0, origin.find(':')));
  webkit_web_context_register_uri_scheme(
      impl.context.get(), scheme.c_str(), serve, new WeakImpl(impl.weak_from_this()),
      [](gpointer data) { delete static_cast<WeakImpl*>(data); });
  // Module scripts and fetches are CORS requests, which WebKit refuses for a
  // custom scheme unless it is declared CORS-enabled.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(
      webkit_web_context_get_security_manager(impl.context.get()), scheme.c_str());

  impl.content.reset(webkit_user_content_manager_new());
  const std::string pages = std::string(impl.description.origins.page) + "/*";
  const char* allow[] = {pages.c_str(), nullptr};
  const std::string source = bridge_script(kPostFunction);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(impl.content.get(), script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(impl.content.get(),
                                                                         kHandlerName, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect_data(
      impl.content.get(), signal.c_str(), G_CALLBACK(on_message),
      new WeakImpl(impl.weak_from_this()),
      [](gpointer data, GClosure*) { delete static_cast<WeakImpl*>(data); }, GConnectFlags(0));
}

std::string page_url(const Impl& impl) {
  return std::string(impl.description.origins.page) + impl.description.start_path;
}

void run_script(Impl& impl, const std::string& script) {
  if (!impl.view) return;
  webkit_web_view_call_async_javascript_function(impl.view, script.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tovik::gtk
