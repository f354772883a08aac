// A window into the HUD page for the end-to-end tests: they need what the page
// shows, which no log line tells. Built into build/tovik_probed only.
#pragma once

#include <string>

namespace tovik {

namespace gtk {
class GtkShell;
}

/// When TOVIK_PAGE_PROBE names a file, reads the page's status card every few
/// milliseconds and, whenever it changed, replaces that file with it as JSON:
/// {"at_ms": wall-clock milliseconds when seen, "page": {"message", "path", "error",
/// "error_shown", "phase", "mode", "version"}}; once the page was given up, the plain
/// card's text instead: {"at_ms", "page": {"fallback": text}}. Without the variable
/// nothing runs.
/// GTK thread; the shell must outlive the event loop.
void start_page_probe(gtk::GtkShell& shell);

}  // namespace tovik
