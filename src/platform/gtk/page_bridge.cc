// The program's side of the page bridge: messages from the injected script are
// checked, then answered by the shell itself or handed to the command handler.
#include <nlohmann/json.hpp>

#include "platform/gtk/bridge_script.h"
#include "platform/gtk/page_reply.h"
#include "platform/gtk/shell_impl.h"

namespace tovik {
namespace {

using nlohmann::json;
using WeakImpl = std::weak_ptr<GtkShell::Impl>;
using Impl = GtkShell::Impl;

// Navigation away from the page is refused elsewhere; this check makes sure that
// even a foreign document could not reach the program through the bridge.
bool from_application_page(const Impl& impl) {
  if (!impl.view) return false;
  const char* uri = webkit_web_view_get_uri(impl.view);
  return uri && std::string_view(uri).starts_with(std::string(kPageOrigin) + "/");
}

void shell_operation(Impl& impl, const std::string& name, PageReply& reply) {
  if (!impl.config.page.may_call || !impl.config.page.may_call(name)) {
    return reply.fail("the page may not call the shell operation " + name);
  }
  if (name == "app.version") return reply.succeed(json(impl.config.version).dump());
  if (name == "app.name") return reply.succeed(json(impl.config.product_name).dump());
  // Listeners live in the page; the shell only grants the subscription.
  if (name == "event.listen" || name == "event.unlisten") return reply.succeed("null");
  reply.fail("the shell operation " + name + " is not available");
}

void handle_message(Impl& impl, JSCValue* value, std::shared_ptr<PageReply> reply) {
  if (!from_application_page(impl)) {
    return reply->fail("bridge calls are only accepted from the application page");
  }
  json message;
  if (jsc_value_is_string(value)) {
    gtk::GMemoryPtr<char> text(jsc_value_to_string(value));
    message = json::parse(text.get(), nullptr, false);
  }
  if (message.is_discarded() || !message.is_object() || !message.contains("kind") ||
      !message["kind"].is_string() || !message.contains("name") || !message["name"].is_string()) {
    return reply->fail("malformed bridge message");
  }
  impl.page_ready = true;
  const std::string kind = message["kind"];
  const std::string name = message["name"];
  if (kind == "shell") return shell_operation(impl, name, *reply);
  if (kind != "command") return reply->fail("unknown bridge message kind " + kind);

  const json args = message.contains("args") ? message["args"] : json::object();
  Impl::QueuedCommand command{name, args.dump(-1, ' ', false, json::error_handler_t::replace),
                              std::move(reply)};
  // The setup hook creates what the commands work on; until it has run they wait.
  if (!impl.setup_done) {
    impl.queued.push_back(std::move(command));
    return;
  }
  deliver_command(impl, std::move(command));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw,
                    gpointer data) {
  auto reply = std::make_shared<PageReply>(raw, jsc_value_get_context(value));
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
  WebKitUserScript* script =
      webkit_user_script_new(gtk::kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(impl.content.get(), script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      impl.content.get(), gtk::kBridgeHandlerName, nullptr);
  const std::string signal =
      std::string("script-message-with-reply-received::") + gtk::kBridgeHandlerName;
  g_signal_connect_data(
      impl.content.get(), signal.c_str(), G_CALLBACK(on_message),
      new WeakImpl(impl.weak_from_this()),
      [](gpointer data, GClosure*) { delete static_cast<WeakImpl*>(data); }, GConnectFlags(0));
}

void deliver_command(Impl& impl, Impl::QueuedCommand command) {
  auto reply = command.reply;
  if (!impl.command_handler) return reply->fail("no handler for page commands");
  CommandReply answer = [reply](std::expected<std::string, std::string> result) {
    if (result) {
      reply->succeed(*result);
    } else {
      reply->fail(result.error());
    }
  };
  try {
    impl.command_handler(command.name, command.args_json, std::move(answer));
  } catch (...) {
    reply->fail("the command " + command.name + " failed");
  }
}

void deliver_event(Impl& impl, const std::string& event, const std::string& payload) {
  if (!impl.view) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "event", "s", event.c_str());
  g_variant_dict_insert(&arguments, "payload", "s", payload.c_str());
  // Passed as arguments, never spliced into the script text, so no payload can
  // change what runs.
  const std::string body =
      std::string("return window.") + gtk::kBridgeEmitFunction + "(event, payload);";
  webkit_web_view_call_async_javascript_function(impl.view, body.c_str(), -1,
                                                 g_variant_dict_end(&arguments), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

}  // namespace tovik
