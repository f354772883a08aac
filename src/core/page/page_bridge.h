// The program's side of the page bridge, the same for every desktop shell: the
// messages the injected script sends, the envelopes it expects back, the page's
// grant for shell operations, and the page commands handed to the program. A shell
// supplies only the primitives: the page's message texts, a way to take one envelope
// back to the page, and running a script in the page.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/services.h"
#include "page/shell_description.h"

namespace tovik {

/// One message of the page: {"id": n, "kind": "command" | "shell", "name": ...,
/// "args": {...}}.
struct BridgeMessage {
  enum class Kind { Command, Shell };
  /// The page's number for the call, for shells that deliver replies by script.
  std::optional<std::uint64_t> id;
  Kind kind = Kind::Command;
  std::string name;
  std::string args_json = "{}";
};

/// Errors: Malformed "malformed bridge message"; Other "unknown bridge message kind
/// <kind>".
std::expected<BridgeMessage, Error> parse_bridge_message(std::string_view text);

/// {"ok":true,"value":<value>}; `json_value` must be valid JSON.
std::string success_envelope(std::string_view json_value);
/// {"ok":false,"error":"<error>"}; bytes that are not UTF-8 are replaced.
std::string error_envelope(std::string_view error);

/// The answer to one message, sent at most once and from any thread. One destroyed
/// without an answer rejects the page's promise, so nothing in the page waits for
/// ever.
class BridgeReply {
 public:
  /// `send` takes one envelope to the page; it is called once, on any thread.
  explicit BridgeReply(std::function<void(std::string envelope)> send);
  ~BridgeReply();
  BridgeReply(const BridgeReply&) = delete;
  BridgeReply& operator=(const BridgeReply&) = delete;

  /// Resolves the page's promise with a JSON value; invalid JSON rejects it instead.
  void succeed(const std::string& json_value);
  /// Rejects the page's promise with the text.
  void fail(const std::string& error);

 private:
  void send(std::string envelope);

  std::atomic<bool> answered_{false};
  std::function<void(std::string)> send_;
};

/// The bridge of one page, used on the event-loop thread only; `page_ready` and
/// `event_for_page` may be called from any thread.
class PageBridge {
 public:
  /// Shell operations answer with the description's identity, within its grant.
  explicit PageBridge(const ShellDescription& description);

  void set_command_handler(CommandHandler handler);

  /// Takes one message text and answers it now or later through `reply`. Returns
  /// false when the message was malformed (and refused).
  bool receive(std::string_view text, const std::shared_ptr<BridgeReply>& reply);
  void receive(const BridgeMessage& message, const std::shared_ptr<BridgeReply>& reply);

  /// The page's document started loading (or went away): events are dropped from now
  /// on, until it has loaded.
  void page_unloaded();
  /// The page has loaded; calling the bridge counts too.
  void page_loaded();
  bool page_ready() const;

  /// The script that hands an event to the page's listeners, or nothing while the page
  /// is not loaded: the page asks for the status itself when it starts, so an event it
  /// cannot receive yet is dropped, not a failure. Error: the payload is not JSON.
  std::expected<std::optional<std::string>, std::string> event_for_page(
      std::string_view event, std::string_view json_payload) const;

 private:
  void shell_operation(const std::string& name, BridgeReply& reply) const;
  void deliver(const std::string& name, const std::string& args_json,
               const std::shared_ptr<BridgeReply>& reply);

  std::string product_name_;
  std::string version_;
  std::function<bool(std::string_view)> may_call_;
  CommandHandler handler_;
  std::atomic<bool> page_ready_{false};
};

}  // namespace tovik
