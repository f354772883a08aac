// A harness that opens the shell with a small page, to see and poke the window and
// the bridge by hand:  build/tovik_gtk_demo [seconds]
// The page shows the version, counts "tick" events the harness publishes every
// second, and answers a button through the "ping" command. Alt+S is grabbed and
// counted; when a notification area runs, a tray icon offers "Show/Hide" and "Quit".
#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/shell_description.h"
#include "gtk_loop.h"
#include "gtk_shell.h"
#include "gtk_tray.h"
#include "x11_hotkey.h"

namespace {

// The ids here are the ones kScript looks up, so rename them in both places. A module script runs
// after the document is parsed, which is why kScript can use the elements straight away although
// its tag is in the head.
constexpr char kPage[] = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>demo</title>
<style>
body { margin: 0; font: 13px sans-serif; background: #141a2a; color: #e6e9f2; }
.card { padding: 12px 14px; }
h1 { font-size: 15px; margin: 0 0 8px; }
button { margin-top: 8px; }
</style>
<script type="module" src="/demo.js"></script></head>
<body><div class="card"><h1>tovik shell demo <span id="version">v…</span></h1>
<div>ticks: <span id="ticks">0</span> &middot; Alt+S: <span id="keys">0</span></div>
<div id="reply">-</div>
<button id="ping">ping</button></div></body></html>
)html";

// Needs the bridge object to exist already, which injection at document start provides. Each
// listen callback receives the payload parsed from JSON, so a published "3" arrives as the number
// 3 and is turned back into text for display.
constexpr char kScript[] = R"js(
const ipc = window.__TOVIK_IPC__;
ipc.version().then((v) => { document.getElementById('version').textContent = 'v' + v; });
ipc.listen('tick', (n) => { document.getElementById('ticks').textContent = String(n); });
ipc.listen('hotkey', (n) => { document.getElementById('keys').textContent = String(n); });
document.getElementById('ping').addEventListener('click', async () => {
  document.getElementById('reply').textContent = JSON.stringify(await ipc.invoke('ping', { at: Date.now() }));
});
)js";

// Fills the runner parameter that the shell's create call takes, and answers each request with an
// error instead of starting anything.
class NoProcesses final : public tovik::ProcessRunner {
 public:
  std::expected<tovik::ProcessResult, std::string> run(const tovik::ProcessSpec&) override {
    return std::unexpected("the demo starts no processes");
  }
  std::expected<void, std::string> start_detached(const tovik::ProcessSpec&) override {
    return std::unexpected("the demo starts no processes");
  }
};

// A blue square with a lighter border, enough to find the icon in the tray.
tovik::RgbaImage demo_icon() {
  tovik::RgbaImage icon{32, 32, {}};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // The border is three pixels wide on each side: 0 to 2 and 29 to 31, which leaves a 26x26
      // square inside.
      const bool edge = x < 3 || y < 3 || x > 28 || y > 28;
      // Appends four bytes, RGBA, per pixel. With y as the outer loop the rows go in top first,
      // and the finished icon holds 32 * 32 * 4 = 4096 bytes.
      icon.pixels.insert(icon.pixels.end(),
                         {std::uint8_t(edge ? 120 : 20), std::uint8_t(edge ? 180 : 40),
                          std::uint8_t(edge ? 255 : 90), 255});
    }
  }
  return icon;
}

// Starts from the program's own main window description and changes just the title, so the demo
// window otherwise follows that description.
tovik::ShellDescription demo_config() {
  tovik::ShellDescription config;
  config.window = tovik::main_window_description();
  config.window.title = "tovik demo";
  config.icon = demo_icon();
  config.product_name = "tovik";
  config.version = std::string(tovik::app_identity().version);
  // Every path other than /demo.js gets the HTML page, so a mistyped path shows the page again
  // rather than an error.
  config.page.serve = [](std::string_view path) {
    if (path == "/demo.js") return tovik::WebAsset{"/demo.js", "text/javascript", kScript, {}};
    return tovik::WebAsset{"/index.html", "text/html", kPage, {}};
  };
  // 'self' admits /demo.js, and the nonce admits script elements that carry it. The page's inline
  // style block needs 'unsafe-inline' under style-src.
  config.page.policy = [](const tovik::WebAsset&, std::string_view nonce) {
    return "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'nonce-" +
           std::string(nonce) + "'";
  };
  // These are the names the bridge sends for version() and listen(). The bridge stores a handler
  // after event.listen has succeeded, so without that entry neither ticks nor key presses would
  // reach the page.
  config.page.may_call = [](std::string_view op) {
    return op == "app.version" || op == "event.listen";
  };
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the shell, tray and timers, and makes this thread the GTK thread.
  if (auto ready = tovik::gtk::init_gtk(); !ready) {
    std::fprintf(stderr, "tovik_gtk_demo: %s\n", ready.error().c_str());
    return 1;
  }
  // Declared before the shell so that it is destroyed after it.
  NoProcesses runner;
  auto shell = tovik::gtk::GtkShell::create(demo_config(), runner);
  if (!shell) {
    std::fprintf(stderr, "tovik_gtk_demo: %s\n", shell.error().c_str());
    return 1;
  }
  auto& s = **shell;
  s.set_command_handler(
      [](const std::string& name, const std::string& args, tovik::CommandReply reply) {
        // args is already JSON text and is spliced in unquoted: {"at":5} is answered with
        // {"pong":{"at":5}}.
        if (name == "ping") return reply("{\"pong\":" + args + "}");
        reply(std::unexpected("unknown command " + name));
      });
  // A missing or non-numeric argument gives 0, which sets no time limit.
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 0;
  int ticks = 0;
  int presses = 0;
  bool visible = true;
  // Declared out here rather than in the startup callback, so that the grab and the icon last as
  // long as the run; both are destroyed before the shell.
  tovik::gtk::X11Hotkey hotkey;
  tovik::gtk::GtkTray tray;
  auto result = s.run([&]() -> std::expected<void, std::string> {
    auto grabbed = hotkey.register_alt_s([&](tovik::KeyState state) {
      // Releases are ignored, so one press counts once. The counter is raised before it is
      // published, and the page sees 1 first.
      if (state == tovik::KeyState::Pressed) (void)s.publish("hotkey", std::to_string(++presses));
    });
    // A failed grab, like a missing tray below, is reported and the demo carries on without it.
    if (!grabbed) std::fprintf(stderr, "tovik_gtk_demo: no hotkey: %s\n", grabbed.error().c_str());
    auto toggle = [&] {
      visible = !visible;
      (void)(visible ? s.show() : s.hide());
    };
    auto built = tray.create(
        "tovik-demo-tray", {{"toggle", "Show/Hide Window"}, {"quit", "Quit"}}, demo_icon(), "",
        [&](const std::string& id) {
          if (id == "quit") s.quit(0);
          if (id == "toggle") toggle();
        },
        [&](tovik::TrayClick click) {
          if (click == tovik::TrayClick::LeftUp) toggle();
        });
    if (!built) std::fprintf(stderr, "tovik_gtk_demo: no tray: %s\n", built.error().c_str());
    g_timeout_add_seconds(
        1,
        [](gpointer data) -> gboolean {
          auto* state = static_cast<std::pair<tovik::gtk::GtkShell*, int*>*>(data);
          // Counted before publishing, so the first tick, about a second after the start, shows 1.
          ++*state->second;
          (void)state->first->publish("tick", std::to_string(*state->second));
          return G_SOURCE_CONTINUE;
        },
        new std::pair<tovik::gtk::GtkShell*, int*>(&s, &ticks));
    // Zero and negative values leave the demo running until something else quits it.
    if (seconds > 0) {
      g_timeout_add_seconds(
          seconds,
          [](gpointer data) -> gboolean {
            static_cast<tovik::gtk::GtkShell*>(data)->quit(0);
            return G_SOURCE_REMOVE;
          },
          &s);
    }
    return {};
  });
  if (!result) {
    std::fprintf(stderr, "tovik_gtk_demo: %s\n", result.error().c_str());
    return 1;
  }
  return *result;
}
