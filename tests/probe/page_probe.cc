/*
 * Polls the HUD page from a GLib timer and writes each changed state to a file. Each tick takes
 * the fallback card's text if there is one, and otherwise starts a script whose callback delivers
 * the page as JSON. Both paths compare the result with the last one seen, so an unchanged page
 * causes no write. The timer and the callback share one Probe, whose flag keeps a second script
 * from starting while one is pending.
 */
#include "page_probe.h"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/gtk/shell.h"

namespace tovik {
namespace {

constexpr guint kIntervalMs = 10;

constexpr char kReadCard[] = R"js(
const text = (id) => document.getElementById(id)?.textContent ?? null;
const row = document.getElementById('error-row');
return {
  message: text('message'),
  path: text('path'),
  error: text('error'),
  error_shown: row ? !row.classList.contains('hidden') : null,
  phase: document.getElementById('status-dot')?.dataset.phase ?? null,
  mode: document.getElementById('config-btn')?.dataset.mode ?? null,
  version: text('version'),
};
)js";

struct Probe {
  gtk::GtkShell& shell;
  std::string path;
  std::string last;
  bool reading = false;
};

long long wall_clock_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Replaced whole, so a reader never sees half a file.
void publish(const Probe& probe, const std::string& page, long long seen_ms) {
  const std::string temporary = probe.path + ".tmp";
  {
    // The inner scope closes and flushes the stream before the rename below.
    std::ofstream out(temporary, std::ios::trunc);
    // The page is already JSON text, so it goes in unquoted.
    out << "{\"at_ms\":" << seen_ms << ",\"page\":" << page << "}\n";
    if (!out) return;
  }
  std::error_code ignored;
  std::filesystem::rename(temporary, probe.path, ignored);
}

gboolean tick(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (probe->reading) return G_SOURCE_CONTINUE;
  // A page given up leaves the plain card: its text, as the user reads it.
  if (auto card = probe->shell.fallback_text()) {
    const std::string page = nlohmann::json{{"fallback", *card}}.dump();
    if (page != probe->last) {
      probe->last = page;
      publish(*probe, page, wall_clock_ms());
    }
    return G_SOURCE_CONTINUE;
  }
  // Set before the call: a callback run at once would otherwise clear the flag too early and leave
  // polling stuck.
  probe->reading = true;
  probe->shell.run_page_script(kReadCard, [probe](std::expected<std::string, std::string> page) {
    probe->reading = false;
    // A failed read leaves the last state alone, and the next tick tries again.
    if (!page || *page == probe->last) return;
    probe->last = *page;
    publish(*probe, *page, wall_clock_ms());
  });
  return G_SOURCE_CONTINUE;
}

}  // namespace

void start_page_probe(gtk::GtkShell& shell) {
  const char* path = g_getenv("TOVIK_PAGE_PROBE");
  if (!path || !*path) return;
  // Lives as long as the process: the timer has no end.
  auto* probe = new Probe{shell, path};
  g_timeout_add(kIntervalMs, tick, probe);
}

}  // namespace tovik
