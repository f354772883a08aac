// The answer to one bridge message. WebKit's reply object lives on the GTK thread;
// this owner may be answered and dropped on any thread.
#pragma once

#include <atomic>
#include <string>

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace tovik {

class PageReply {
 public:
  /// Takes references on both.
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context);
  /// A message that was never answered is rejected, so the page's promise settles.
  ~PageReply();
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  /// Resolves the page's promise with a JSON value; invalid JSON rejects it instead.
  void succeed(const std::string& json_value);
  /// Rejects the page's promise with the text.
  void fail(const std::string& error);

 private:
  void send(std::string envelope);

  std::atomic<bool> answered_{false};
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace tovik
