/*
 * Sends one JSON envelope back to the page for a bridge message. succeed, fail and the destructor
 * each try to flip answered_, and only the first to do so calls send, so later answers are
 * dropped. send then hands both references to answer on the GTK thread.
 */
#include "platform/gtk/page_reply.h"

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "platform/gtk/gtk_loop.h"

namespace tovik {
namespace {

std::string error_envelope(const std::string& error) {
  // Without the replace handler, dump throws on invalid UTF-8, and the destructor calls this too.
  return nlohmann::json{{"ok", false}, {"error", error}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Runs on the GTK thread and releases both references.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& envelope) {
  JSCValue* value = jsc_value_new_string(context, envelope.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

}  // namespace

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))) {}

PageReply::~PageReply() {
  if (!answered_.exchange(true)) send(error_envelope("the command ended without a reply"));
}

void PageReply::succeed(const std::string& json_value) {
  // Checked before answered_ is touched, since fail has to find the flag still unset.
  if (!nlohmann::json::accept(json_value)) {
    fail("the command's reply is not valid JSON");
    return;
  }
  if (answered_.exchange(true)) return;
  // Spliced in as text: 7 gives {"ok":true,"value":7}.
  send("{\"ok\":true,\"value\":" + json_value + "}");
}

void PageReply::fail(const std::string& error) {
  if (answered_.exchange(true)) return;
  send(error_envelope(error));
}

void PageReply::send(std::string envelope) {
  WebKitScriptMessageReply* reply = reply_;
  JSCContext* context = context_;
  // answer releases the references, so the fields give them up.
  reply_ = nullptr;
  context_ = nullptr;
  if (gtk::on_gtk_thread()) {
    answer(reply, context, envelope);
  } else {
    gtk::post_to_gtk(
        [reply, context, envelope = std::move(envelope)] { answer(reply, context, envelope); });
  }
}

}  // namespace tovik
