#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "desktop_env.h"
#include "platform/gtk/gtk_shell.h"

namespace tovik {
namespace {

using namespace testing;

constexpr char kIndex[] = R"html(<!doctype html>
<html><head><meta charset="utf-8">
<style>body { margin: 0; background: #203040; }</style>
<script type="module" src="/app.js"></script>
<script>window.inlineRan = true;</script>
</head><body><div id="hud">test page</div></body></html>
)html";

constexpr char kApp[] = R"js(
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
  std::expected<void, std::string> start_detached(const ProcessSpec& spec) override {
    started.push_back(spec);
    if (fail) return std::unexpected("No such file or directory");
    return {};
  }
  std::vector<ProcessSpec> started;
  bool fail = false;
};

struct Served {
  std::vector<std::string> nonces;
  std::vector<std::string> policies;
};

GtkShellConfig test_config(Served* served) {
  GtkShellConfig config;
  config.window = {.label = "main",
                   .title = "tovik",
                   .width = 320,
                   .height = 156,
                   .min_width = 280,
                   .min_height = 116,
                   .resizable = false,
                   .maximizable = true,
                   .minimizable = true,
                   .closable = true,
                   .decorations = false,
                   .transparent = false,
                   .shadow = true,
                   .always_on_top = false,
                   .skip_taskbar = true,
                   .visible = true,
                   .focused = true,
                   .drag_drop_handling = false,
                   .zoom_hotkeys = false};
  config.product_name = "tovik";
  config.version = "0.2.1";
  config.page.serve = [](std::string_view path) {
    if (path == "/app.js") return WebAsset{"/app.js", "text/javascript", kApp, {}};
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

std::string xprop_state(unsigned long xid) {
  return run_command("xprop -id " + std::to_string(xid) + " _NET_WM_STATE");
}

unsigned long xid_of(GtkWindow* window) { return x11_window_of(GTK_WIDGET(window)); }

class ShellTest : public ::testing::Test {
 protected:
  using Handler = std::function<void(const std::string& args, CommandReply reply)>;
  struct Call {
    std::string name;
    std::string args;
    bool after_setup;
  };

  void SetUp() override {
    auto created = GtkShell::create(test_config(&served_), runner_);
    ASSERT_TRUE(created.has_value()) << created.error();
    shell_ = std::move(*created);
    shell_->set_command_handler(
        [this](const std::string& name, const std::string& args, CommandReply reply) {
          calls_.push_back({name, args, setup_finished_});
          auto handler = handlers_.find(name);
          if (handler == handlers_.end()) return reply("null");
          handler->second(args, std::move(reply));
        });
  }

  void TearDown() override {
    for (auto& thread : threads_) thread.join();
  }

  // Runs the event loop: an empty setup, then `body` once the page is ready, then
  // quit(0).
  std::expected<int, std::string> run_with(std::function<void()> body) {
    return shell_->run([this, body]() -> std::expected<void, std::string> {
      setup_finished_ = true;
      shell_->post([this, body] {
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
    pump_until([&] { return result.has_value(); }, 10s);
    if (!result) return "error: the script did not finish";
    return *result ? **result : "error: " + result->error();
  }

  bool eventually_true(const std::string& expression, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (eval("return " + expression + ";") == "true") return true;
      pump_for(20ms);
    }
    return false;
  }

  bool wait_for_page() {
    return pump_until([&] { return shell_->page_ready(); }, 10s) &&
           eventually_true("window.listening === true");
  }

  Served served_;
  RecordingRunner runner_;
  std::unique_ptr<GtkShell> shell_;
  std::map<std::string, Handler> handlers_;
  std::vector<Call> calls_;
  std::vector<std::thread> threads_;
  bool setup_finished_ = false;
};

TEST_F(ShellTest, ServesThePageWithItsPolicyAndAFreshNonceEachLoad) {
  auto policy_in_force = [&] {
    EXPECT_TRUE(eventually_true("window.violation !== undefined"));
    return eval("return window.violation.policy;");
  };
  auto ran = run_with([&] {
    EXPECT_EQ(eval("return [window.moduleRan === true, window.inlineRan === undefined];"),
              "[true,true]")
        << "the module script must run and the inline one must be blocked";
    ASSERT_EQ(served_.policies.size(), 1u);
    EXPECT_EQ(policy_in_force(), nlohmann::json(served_.policies[0]).dump());

    webkit_web_view_reload(shell_->web_view());
    ASSERT_TRUE(pump_until([&] { return served_.nonces.size() == 2; }));
    ASSERT_TRUE(wait_for_page());
    EXPECT_NE(served_.nonces[0], served_.nonces[1]);
    EXPECT_GE(served_.nonces[0].size(), 16u);
    EXPECT_EQ(policy_in_force(), nlohmann::json(served_.policies[1]).dump());
  });
  EXPECT_EQ(ran, 0);
}

TEST_F(ShellTest, PageCommandReachesTheHandlerAndItsReplyReachesThePage) {
  handlers_["echo"] = [](const std::string& args, CommandReply reply) {
    reply("{\"echo\":" + args + "}");
  };
  run_with([&] {
    EXPECT_EQ(nlohmann::json::parse(
                  eval("return await window.__TOVIK_IPC__.invoke('echo', {a: 1, s: 'x'});"),
                  nullptr, false),
              nlohmann::json::parse(R"({"echo":{"a":1,"s":"x"}})"));
  });
  ASSERT_FALSE(calls_.empty());
  EXPECT_EQ(calls_.back().name, "echo");
  EXPECT_EQ(calls_.back().args, R"({"a":1,"s":"x"})");
}

TEST_F(ShellTest, RepliesMayComeLaterFromAnotherThread) {
  handlers_["slow"] = [&](const std::string&, CommandReply reply) {
    threads_.emplace_back([reply] {
      std::this_thread::sleep_for(200ms);
      reply("\"slow\"");
    });
  };
  handlers_["fast"] = [](const std::string&, CommandReply reply) { reply("\"fast\""); };
  run_with([&] {
    EXPECT_EQ(eval(R"(
      const order = [];
      const slow = window.__TOVIK_IPC__.invoke('slow').then((v) => order.push(v));
      const fast = window.__TOVIK_IPC__.invoke('fast').then((v) => order.push(v));
      await Promise.all([slow, fast]);
      return order;)"),
              R"(["fast","slow"])");
  });
}

TEST_F(ShellTest, FailedCommandsRejectThePromiseWithTheirText) {
  handlers_["refused"] = [](const std::string&, CommandReply reply) {
    reply(std::unexpected("capture already running"));
  };
  handlers_["dropped"] = [](const std::string&, CommandReply) {};
  handlers_["throws"] = [](const std::string&, CommandReply) { throw std::runtime_error("x"); };
  handlers_["bad_json"] = [](const std::string&, CommandReply reply) { reply("{oops"); };
  const std::pair<const char*, const char*> cases[] = {
      {"refused", "capture already running"},
      {"dropped", "the command ended without a reply"},
      {"throws", "the command throws failed"},
      {"bad_json", "the command's reply is not valid JSON"},
  };
  run_with([&] {
    for (const auto& [name, error] : cases) {
      SCOPED_TRACE(name);
      EXPECT_EQ(eval(std::string("try { await window.__TOVIK_IPC__.invoke('") + name +
                     "'); return 'resolved'; } catch (e) { return e; }"),
                "\"" + std::string(error) + "\"");
    }
  });
}

TEST_F(ShellTest, ShellOperationsFollowThePageGrant) {
  const std::pair<const char*, const char*> cases[] = {
      {"app.version", R"({"ok":true,"value":"0.2.1"})"},
      {"app.name", R"({"ok":true,"value":"tovik"})"},
      {"window.start_dragging",
       R"({"error":"the page may not call the shell operation window.start_dragging","ok":false})"},
      {"window.hide",
       R"({"error":"the page may not call the shell operation window.hide","ok":false})"},
      {"app.identifier",
       R"({"error":"the shell operation app.identifier is not available","ok":false})"},
  };
  run_with([&] {
    EXPECT_EQ(eval("return await window.__TOVIK_IPC__.version();"), "\"0.2.1\"");
    for (const auto& [operation, envelope] : cases) {
      SCOPED_TRACE(operation);
      auto answer = eval(std::string("return JSON.parse(await window.webkit.messageHandlers.tovik."
                                     "postMessage(JSON.stringify({kind: 'shell', name: '") +
                         operation + "', args: {}})));");
      EXPECT_EQ(nlohmann::json::parse(answer, nullptr, false), nlohmann::json::parse(envelope))
          << answer;
    }
    EXPECT_EQ(eval("return JSON.parse(await window.webkit.messageHandlers.tovik.postMessage("
                   "'not json')).error;"),
              "\"malformed bridge message\"");
  });
}

TEST_F(ShellTest, PublishReachesListenersFromAnyThreadUnaltered) {
  const std::string tricky = R"({"message":"</script><script>window.hacked=1</script>\u2028'\""})";
  run_with([&] {
    ASSERT_TRUE(shell_->publish("state_emit", R"({"phase":"idle","n":1})").has_value());
    auto from_worker = std::async(std::launch::async, [&] {
      return shell_->publish("state_emit", R"({"phase":"saving","n":2})");
    });
    ASSERT_TRUE(from_worker.get().has_value());
    ASSERT_TRUE(shell_->publish("nobody_listens", "{}").has_value());
    ASSERT_TRUE(shell_->publish("state_emit", tricky).has_value());
    ASSERT_TRUE(eventually_true("window.got.length === 3"));
    // Events from different threads may arrive in either order.
    auto got = nlohmann::json::parse(eval("return window.got;"), nullptr, false);
    for (const char* sent :
         {R"({"phase":"idle","n":1})", R"({"phase":"saving","n":2})", tricky.c_str()}) {
      EXPECT_NE(std::find(got.begin(), got.end(), nlohmann::json::parse(sent)), got.end())
          << sent << " missing from " << got.dump();
    }
    EXPECT_EQ(eval("return window.hacked === undefined;"), "true");

    auto invalid = shell_->publish("state_emit", "{not json");
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error(), "the event payload is not valid JSON");
  });
}

TEST_F(ShellTest, PublishBeforeThePageHasLoadedFails) {
  auto published = shell_->publish("state_emit", "{}");
  ASSERT_FALSE(published.has_value());
  EXPECT_EQ(published.error(), "the page is not loaded");
}

TEST_F(ShellTest, CommandsWaitUntilTheSetupHookHasRun) {
  setup_finished_ = false;
  auto ran = shell_->run([&]() -> std::expected<void, std::string> {
    // The page loads and sends its first command while the setup still runs.
    pump_until([&] { return shell_->page_ready(); }, 10s);
    pump_for(300ms);
    EXPECT_TRUE(calls_.empty());
    setup_finished_ = true;
    shell_->post([&] {
      pump_until([&] { return !calls_.empty(); });
      EXPECT_TRUE(eventually_true("window.early === null"));
      shell_->quit(0);
    });
    return {};
  });
  EXPECT_EQ(ran, 0);
  ASSERT_FALSE(calls_.empty());
  EXPECT_EQ(calls_.front().name, "early");
  EXPECT_TRUE(calls_.front().after_setup);
}

TEST_F(ShellTest, SetupFailureEndsTheLoopWithItsText) {
  auto ran = shell_->run([]() -> std::expected<void, std::string> {
    return std::unexpected("failed to read settings file /x/settings.json: broken");
  });
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error(), "failed to read settings file /x/settings.json: broken");
}

TEST_F(ShellTest, QuitFromAnotherThreadEndsTheLoopWithItsCode) {
  auto ran = shell_->run([&]() -> std::expected<void, std::string> {
    threads_.emplace_back([&] { shell_->quit(7); });
    return {};
  });
  EXPECT_EQ(ran, 7);
}

TEST_F(ShellTest, CloseRequestsFollowTheHandler) {
  CloseAction action = CloseAction::KeepOpen;
  int requests = 0;
  shell_->set_close_handler([&] {
    ++requests;
    return action;
  });
  auto ran = shell_->run([&]() -> std::expected<void, std::string> {
    shell_->post([&] {
      gtk_window_close(shell_->window());
      pump_until([&] { return requests == 1; });
      pump_for(100ms);
      EXPECT_NE(shell_->window(), nullptr) << "a kept window must survive the request";
      action = CloseAction::Close;
      gtk_window_close(shell_->window());
    });
    return {};
  });
  EXPECT_EQ(ran, 0) << "closing the only window ends the loop with 0";
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(shell_->window(), nullptr);
  auto shown = shell_->show();
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error(), "the main window no longer exists");
  EXPECT_FALSE(shell_->publish("state_emit", "{}").has_value());
}

TEST_F(ShellTest, WindowFollowsItsDescription) {
  run_with([&] {
    GtkWindow* window = shell_->window();
    const unsigned long xid = xid_of(window);
    EXPECT_TRUE(pump_until([&] {
      return run_command("xdotool getactivewindow") == std::to_string(xid) + "\n";
    })) << "the window is focused at creation";
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 156);
    EXPECT_STREQ(gtk_window_get_title(window), "tovik");
    EXPECT_FALSE(gtk_window_get_decorated(window));
    const std::string hints = run_command("xprop -id " + std::to_string(xid) + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("minimum size: 320 by 156"), std::string::npos) << hints;
    EXPECT_NE(hints.find("maximum size: 320 by 156"), std::string::npos) << hints;
    const std::string state = xprop_state(xid);
    EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
    EXPECT_EQ(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;

    // The window manager must not let anyone resize it.
    run_command("xdotool windowsize " + std::to_string(xid) + " 600 400");
    pump_for(300ms);
    const std::string geometry = run_command("xwininfo -id " + std::to_string(xid));
    EXPECT_NE(geometry.find("Width: 320"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Height: 156"), std::string::npos) << geometry;
  });
}

TEST_F(ShellTest, WindowRequestsWorkFromAnyThread) {
  run_with([&] {
    GtkWidget* window = GTK_WIDGET(shell_->window());
    const unsigned long xid = xid_of(shell_->window());
    auto from_worker = [&](std::function<std::expected<void, std::string>()> request) {
      auto result = std::async(std::launch::async, request).get();
      EXPECT_TRUE(result.has_value());
    };

    ASSERT_TRUE(shell_->hide().has_value());
    EXPECT_FALSE(gtk_widget_get_visible(window));
    from_worker([&] { return shell_->show(); });
    EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));

    from_worker([&] { return shell_->set_always_on_top(true); });
    EXPECT_TRUE(pump_until(
        [&] { return xprop_state(xid).find("_NET_WM_STATE_ABOVE") != std::string::npos; }));
    ASSERT_TRUE(shell_->set_always_on_top(false).has_value());
    EXPECT_TRUE(pump_until(
        [&] { return xprop_state(xid).find("_NET_WM_STATE_ABOVE") == std::string::npos; }));

    from_worker([&] { return shell_->set_skip_taskbar(false); });
    EXPECT_TRUE(pump_until(
        [&] { return xprop_state(xid).find("_NET_WM_STATE_SKIP_TASKBAR") == std::string::npos; }));

    gtk_window_iconify(shell_->window());
    pump_for(200ms);
    from_worker([&] { return shell_->unminimize(); });
    from_worker([&] { return shell_->set_focus(); });
    EXPECT_TRUE(pump_until(
        [&] { return run_command("xdotool getactivewindow") == std::to_string(xid) + "\n"; }));
  });
}

TEST_F(ShellTest, StartDragMovesTheWindowWithThePointer) {
  run_with([&] {
    GtkWindow* window = shell_->window();
    int x0 = 0, y0 = 0;
    gdk_window_get_root_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x0, &y0);
    run_command("xdotool mousemove " + std::to_string(x0 + 100) + " " + std::to_string(y0 + 60) +
                " mousedown 1");
    pump_for(100ms);
    ASSERT_TRUE(shell_->start_drag().has_value());
    pump_for(100ms);
    run_command("xdotool mousemove " + std::to_string(x0 + 130) + " " + std::to_string(y0 + 80) +
                " sleep 0.1 mousemove " + std::to_string(x0 + 160) + " " +
                std::to_string(y0 + 100) + " sleep 0.1 mouseup 1");
    int x1 = 0, y1 = 0;
    EXPECT_TRUE(pump_until([&] {
      gdk_window_get_root_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x1, &y1);
      return x1 == x0 + 60 && y1 == y0 + 40;
    })) << "moved from "
        << x0 << "," << y0 << " to " << x1 << "," << y1;
  });
}

TEST_F(ShellTest, ZoomStaysAtOne) {
  run_with([&] {
    webkit_web_view_set_zoom_level(shell_->web_view(), 2.0);
    EXPECT_EQ(webkit_web_view_get_zoom_level(shell_->web_view()), 1.0);
  });
}

TEST_F(ShellTest, ThePageCannotNavigateAwayOrOpenWindows) {
  run_with([&] {
    EXPECT_EQ(eval("return window.open('tovik://localhost/other') === null;"), "true");
    ASSERT_EQ(eval("window.location.href = 'http://example.invalid/'; return true;"), "true");
    pump_for(500ms);
    EXPECT_STREQ(webkit_web_view_get_uri(shell_->web_view()), "tovik://localhost/");
    EXPECT_EQ(eval("return window.moduleRan;"), "true");
  });
}

TEST_F(ShellTest, OpenPathStartsXdgOpenWithAnAbsolutePath) {
  const auto cwd = std::filesystem::current_path();
  ASSERT_TRUE(shell_->open_path("-rf settings.json").has_value());
  ASSERT_TRUE(shell_->open_path("/home/dev/.config/com.orvanstead.tovik/settings.json"));
  ASSERT_EQ(runner_.started.size(), 2u);
  EXPECT_EQ(runner_.started[0].program, "xdg-open");
  EXPECT_EQ(runner_.started[0].args,
            std::vector<std::string>{(cwd / "-rf settings.json").string()});
  EXPECT_EQ(runner_.started[1].args,
            std::vector<std::string>{"/home/dev/.config/com.orvanstead.tovik/settings.json"});

  runner_.fail = true;
  auto failed = shell_->open_path("/tmp/x");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "No such file or directory");
  EXPECT_FALSE(shell_->open_path("").has_value());
}

}  // namespace
}  // namespace tovik
