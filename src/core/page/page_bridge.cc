#include "page/page_bridge.h"

#include <nlohmann/json.hpp>

#include "page/bridge_script.h"

namespace tovik {
namespace {

using nlohmann::json;

constexpr std::string_view kMalformed = "malformed bridge message";

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool has_string(const json& message, const char* key) {
  return message.contains(key) && message[key].is_string();
}

}  // namespace

std::expected<BridgeMessage, Error> parse_bridge_message(std::string_view text) {
  const json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object() || !has_string(message, "kind") ||
      !has_string(message, "name")) {
    return fail(ErrorKind::Malformed, std::string(kMalformed));
  }
  BridgeMessage parsed;
  if (message.contains("id")) {
    if (!message["id"].is_number_unsigned())
      return fail(ErrorKind::Malformed, std::string(kMalformed));
    parsed.id = message["id"].get<std::uint64_t>();
  }
  const std::string kind = message["kind"];
  if (kind == "command") {
    parsed.kind = BridgeMessage::Kind::Command;
  } else if (kind == "shell") {
    parsed.kind = BridgeMessage::Kind::Shell;
  } else {
    return fail(ErrorKind::Other, "unknown bridge message kind " + kind);
  }
  parsed.name = message["name"];
  if (message.contains("args")) parsed.args_json = dump(message["args"]);
  return parsed;
}

std::string success_envelope(std::string_view json_value) {
  return "{\"ok\":true,\"value\":" + std::string(json_value) + "}";
}

std::string error_envelope(std::string_view error) {
  return dump(json{{"ok", false}, {"error", std::string(error)}});
}

BridgeReply::BridgeReply(std::function<void(std::string)> send) : send_(std::move(send)) {}

BridgeReply::~BridgeReply() {
  if (!answered_.exchange(true)) send(error_envelope("the command ended without a reply"));
}

void BridgeReply::succeed(const std::string& json_value) {
  if (!json::accept(json_value)) return fail("the command's reply is not valid JSON");
  if (answered_.exchange(true)) return;
  send(success_envelope(json_value));
}

void BridgeReply::fail(const std::string& error) {
  if (answered_.exchange(true)) return;
  send(error_envelope(error));
}

void BridgeReply::send(std::string envelope) {
  // Once only: the shell's sender may own a reference it must give up on its thread.
  auto send = std::move(send_);
  send_ = nullptr;
  if (!send) return;
  try {
    send(std::move(envelope));
  } catch (...) {
    // Called from destructors and other threads: the page then never gets an answer,
    // which a broken shell cannot avoid anyway.
  }
}

PageBridge::PageBridge(const ShellDescription& description)
    : product_name_(description.product_name),
      version_(description.version),
      may_call_(description.page.may_call) {}

void PageBridge::set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }

bool PageBridge::receive(std::string_view text, const std::shared_ptr<BridgeReply>& reply) {
  // The injected script runs only in a page whose document exists: from its first
  // call on, the page can take events, whatever the load signal says.
  page_loaded();
  auto message = parse_bridge_message(text);
  if (!message) {
    reply->fail(message.error().text);
    return message.error().kind != ErrorKind::Malformed;
  }
  receive(*message, reply);
  return true;
}

void PageBridge::receive(const BridgeMessage& message, const std::shared_ptr<BridgeReply>& reply) {
  page_loaded();
  if (message.kind == BridgeMessage::Kind::Shell) return shell_operation(message.name, *reply);
  deliver(message.name, message.args_json, reply);
}

void PageBridge::page_unloaded() { page_ready_.store(false); }

void PageBridge::page_loaded() { page_ready_.store(true); }

bool PageBridge::page_ready() const { return page_ready_.load(); }

std::expected<std::optional<std::string>, std::string> PageBridge::event_for_page(
    std::string_view event, std::string_view json_payload) const {
  auto script = event_script(event, json_payload);
  if (!script) return std::unexpected(script.error());
  if (!page_ready()) return std::nullopt;
  return std::optional<std::string>(std::move(*script));
}

void PageBridge::shell_operation(const std::string& name, BridgeReply& reply) const {
  if (!may_call_ || !may_call_(name)) {
    return reply.fail("the page may not call the shell operation " + name);
  }
  if (name == "app.version") return reply.succeed(dump(json(version_)));
  if (name == "app.name") return reply.succeed(dump(json(product_name_)));
  // Listeners live in the page; the shell only grants the subscription.
  if (name == "event.listen" || name == "event.unlisten") return reply.succeed("null");
  reply.fail("the shell operation " + name + " is not available");
}

void PageBridge::deliver(const std::string& name, const std::string& args_json,
                         const std::shared_ptr<BridgeReply>& reply) {
  if (!handler_) return reply->fail("no handler for page commands");
  CommandReply answer = [reply](std::expected<std::string, std::string> result) {
    if (result) {
      reply->succeed(*result);
    } else {
      reply->fail(result.error());
    }
  };
  try {
    handler_(name, args_json, std::move(answer));
  } catch (...) {
    reply->fail("the command " + name + " failed");
  }
}

}  // namespace tovik
