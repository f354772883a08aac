// WebKit's half of the page bridge: the injected script posts through a script
// message handler with replies; the messages go to the shell-neutral PageBridge.
#include "core/bridge_script.h"
#include "core/page_server.h"
#include "event_loop.h"
#include "shell_backend.h"

namespace tovik::gtk {
namespace {

using WeakImpl = std::weak_ptr<GtkShell::Impl>;
using Impl = GtkShell::Impl;

constexpr char kHandlerName[] = "tovik";
constexpr char kPostFunction[] = "window.webkit.messageHandlers.tovik.postMessage";

// WebKit's answer object for one message, with the context its value is made in.
// Both live on the GTK thread: it is created there, and answered and released
// there whatever thread the program's reply comes from.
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

std::shared_ptr<BridgeReply> reply_for(WebKitScriptMessageReply* raw, JSCContext* context) {
  auto answer = std::make_unique<WebKitAnswer>(raw, context);
  // The sender runs once; the posted work takes the answer with it, so the last
  // reference always goes on the GTK thread.
  return std::make_shared<BridgeReply>(
      [answer = std::shared_ptr<WebKitAnswer>(std::move(answer))](std::string envelope) mutable {
        auto work = [answer = std::move(answer), envelope = std::move(envelope)] {
          answer->answer(envelope);
        };
        if (on_gtk_thread()) {
          work();
        } else {
          post_to_gtk(std::move(work));
        }
      });
}

// Navigation away from the page is refused elsewhere; this check makes sure that
// even a foreign document could not reach the program through the bridge.
bool from_application_page(const Impl& impl) {
  if (!impl.view) return false;
  const char* uri = webkit_web_view_get_uri(impl.view);
  return uri && is_application_page(uri);
}

void handle_message(Impl& impl, JSCValue* value, std::shared_ptr<BridgeReply> reply) {
  if (!from_application_page(impl)) {
    return reply->fail("bridge calls are only accepted from the application page");
  }
  std::string text;
  if (jsc_value_is_string(value)) {
    GMemoryPtr<char> owned(jsc_value_to_string(value));
    text = owned.get();
  }
  impl.bridge.receive(text, std::move(reply));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw,
                    gpointer data) {
  auto reply = reply_for(raw, jsc_value_get_context(value));
  auto owner = static_cast<WeakImpl*>(data)->lock();
  if (!owner) {
    reply->fail("the application is shutting down");
    return TRUE;
  }
  try {
    handle_message(*owner, value, reply);
  } catch (...) {
    reply->fail("the bridge message could not be handled");
  }
  // Answered now or later through `reply`, which holds its own reference.
  return TRUE;
}

}  // namespace

void attach_bridge(Impl& impl) {
  impl.content.reset(webkit_user_content_manager_new());
  const std::string pages = std::string(kPageOrigin) + "/*";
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

void run_script(Impl& impl, const std::string& script) {
  if (!impl.view) return;
  webkit_web_view_call_async_javascript_function(impl.view, script.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tovik::gtk
