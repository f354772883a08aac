// A shell showing a small test page, for the tests of the page bridge and of the
// window. Each test gets its own window and web process.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/page/shell_description.h"
#include "desktop_env.h"
#include "platform/gtk/shell.h"

namespace tovik::testing {

// The inline script carries no nonce in this text, so under the policy from test_description it
// sets `inlineRan` only if the tag has gained the nonce by the time the page parses it.
inline constexpr char kIndex[] = R"html(<!doctype html>
<html><head><meta charset="utf-8">
<style>body { margin: 0; background: #203040; }</style>
<script type="module" src="/app.js"></script>
<script>window.inlineRan = true;</script>
</head><body><div id="hud">test page</div></body></html>
)html";

// The violation listener must be in place before the `eval`, which the policy refuses because
// script-src lacks 'unsafe-eval'; the `try` keeps that refusal from ending the module. `listening`
// turns true only once the listen promise resolves, and wait_for_page relies on it. The `early`
// call does not wait for it.
inline constexpr char kApp[] = R"js(
window.moduleRan = true;
// A policy violation reports the policy text in force, header and all.
document.addEventListener('securitypolicyviolation', (e) => {
  window.violation = { directive: e.effectiveDirective, policy: e.originalPolicy };
});
try { eval('1'); } catch (e) {}
window.got = [];
window.__TOVIK_IPC__.listen('state_emit', (payload) => window.got.push(payload))
  .then(() => { window.listening = true; });
window.__TOVIK_IPC__.invoke('early', {}).then((value) => { window.early = value; });
)js";

class RecordingRunner final : public ProcessRunner {
 public:
  std::expected<ProcessResult, std::string> run(const ProcessSpec&) override {
    return std::unexpected("not used");
  }
  // The process is recorded before `fail` is looked at, so a start that was made to fail is in
  // `started` as well.
  std::expected<void, std::string> start_detached(const ProcessSpec& process) override {
    started.push_back(process);
    if (fail) return std::unexpected("No such file or directory");
    return {};
  }
  std::vector<ProcessSpec> started;
  bool fail = false;
};

// Each call of the policy callback adds one entry to both vectors, so the same index gives a nonce
// and the policy built from it.
struct Served {
  std::vector<std::string> nonces;
  std::vector<std::string> policies;
};

/// The version the test shell reports, which is none of the product's.
inline constexpr char kTestVersion[] = "9.8.7";

// The policy callback keeps the `served` pointer, so the pointee must outlive every copy of the
// description.
inline ShellDescription test_description(Served* served) {
  ShellDescription config;
  config.window = tovik::main_window_description();
  config.product_name = "tovik";
  config.version = kTestVersion;
  config.page.serve = [](std::string_view path) {
    if (path == "/app.js") return WebAsset{"/app.js", "text/javascript", kApp, {}};
    // Any path but /app.js gets the index page, so a wrong path shows up as HTML and not as a
    // missing asset.
    return WebAsset{"/index.html", "text/html", kIndex, {}};
  };
  config.page.policy = [served](const WebAsset&, std::string_view nonce) {
    std::string policy =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'nonce-" +
        std::string(nonce) + "'";
    served->nonces.emplace_back(nonce);
    served->policies.push_back(policy);
    return policy;
  };
  config.page.may_call = [](std::string_view op) {
    return op == "app.version" || op == "app.name" || op == "event.listen" ||
           op == "app.identifier";
  };
  return config;
}

inline std::string xprop_state(unsigned long xid) {
  return run_command("xprop -id " + std::to_string(xid) + " _NET_WM_STATE");
}

inline unsigned long xid_of(GtkWindow* window) { return x11_window_of(GTK_WIDGET(window)); }

class ShellTest : public ::testing::Test {
 protected:
  using Handler = std::function<void(const std::string& args, CommandReply reply)>;
  struct Call {
    std::string name;
    std::string args;
    bool after_setup;
  };

  void SetUp() override {
    // A failed create ends SetUp at the assertion below, before `shell_` is used, and gtest then
    // skips the test body.
    auto created = gtk::GtkShell::create(test_description(&served_), runner_);
    ASSERT_TRUE(created.has_value()) << created.error();
    shell_ = std::move(*created);
    shell_->set_command_handler(
        [this](const std::string& name, const std::string& args, CommandReply reply) {
          // Recorded before the handler lookup, so calls without a handler are listed too. Those
          // get the JSON value null, which lets the page's promise settle.
          calls_.push_back({name, args, setup_finished_});
          auto handler = handlers_.find(name);
          if (handler == handlers_.end()) return reply("null");
          handler->second(args, std::move(reply));
        });
  }

  void TearDown() override {
    // Destroying a thread that is still joinable would terminate the process. The join waits
    // without limit, so a test's threads must end by themselves.
    for (auto& thread : threads_) thread.join();
  }

  // Runs the event loop: an empty setup, then `body` once the page is ready, then
  // quit(0).
  std::expected<int, std::string> run_with(std::function<void()> body) {
    return shell_->run([this, body]() -> std::expected<void, std::string> {
      setup_finished_ = true;
      shell_->post([this, body] {
        // A non-fatal check on purpose: an assertion that returned here would skip quit(0) and
        // leave the loop running.
        EXPECT_TRUE(wait_for_page());
        body();
        shell_->quit(0);
      });
      return {};
    });
  }

  // The script's value as JSON, or "error: ..." when it failed.
  std::string eval(const std::string& script) {
    std::optional<std::expected<std::string, std::string>> result;
    shell_->run_page_script(script, [&](auto value) { result = std::move(value); });
    // Turning the loop here lets the answer arrive although `body` is itself running inside that
    // loop.
    pump_until([&] { return result.has_value(); }, 10s);
    if (!result) return "error: the script did not finish";
    return *result ? **result : "error: " + result->error();
  }

  bool eventually_true(const std::string& expression, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // The JSON text must be exactly `true`, so an expression that yields 1 does not count. The
      // deadline is checked only between evaluations: with 5s, one begun at 4.9s may still take
      // its own 10s.
      if (eval("return " + expression + ";") == "true") return true;
      pump_for(20ms);
    }
    return false;
  }

  bool wait_for_page() {
    return pump_until([&] { return shell_->page_ready(); }, 10s) &&
           eventually_true("window.listening === true");
  }

  // Declared before `shell_` and so destroyed after it, since the shell's policy callback writes
  // here.
  Served served_;
  RecordingRunner runner_;
  std::unique_ptr<gtk::GtkShell> shell_;
  std::map<std::string, Handler> handlers_;
  std::vector<Call> calls_;
  std::vector<std::thread> threads_;
  bool setup_finished_ = false;
};

}  // namespace tovik::testing
