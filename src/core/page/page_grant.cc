#include "page/page_grant.h"

#include <algorithm>
#include <array>

namespace tovik {
namespace {

// The page's grant: the shell's default set for an application page. Everything
// that moves, resizes, drags, shows, hides, focuses, closes or restyles the window,
// every global shortcut and every window or webview creation stays out. The page
// calls only app.version and event.listen today; the rest of the set stays granted
// so that a page that asks for a harmless query gets the answer any shell would
// give, and the list is reviewed as the one place the page's reach is decided.
constexpr std::array<std::string_view, 31> kGrantedOperations{
    "app.name",
    "app.version",
    "app.identifier",
    "event.listen",
    "event.unlisten",
    "event.emit",
    "event.emit_to",
    "window.position",
    "window.size",
    "window.scale_factor",
    "window.title",
    "window.theme",
    "window.monitors",
    "window.current_monitor",
    "window.primary_monitor",
    "window.cursor_position",
    "window.is_visible",
    "window.is_focused",
    "window.is_enabled",
    "window.is_maximized",
    "window.is_minimized",
    "window.is_fullscreen",
    "window.is_decorated",
    "window.is_resizable",
    "window.is_maximizable",
    "window.is_minimizable",
    "window.is_closable",
    "window.is_always_on_top",
    "webview.position",
    "webview.size",
    "webview.label",
};

// Families granted whole: "image.from_bytes", "menu.append", "path.resolve", ...
constexpr std::array<std::string_view, 5> kGrantedFamilies{"image", "menu", "tray", "path",
                                                           "resources"};

bool in_granted_family(std::string_view operation) {
  const auto dot = operation.find('.');
  if (dot == std::string_view::npos || dot + 1 == operation.size()) return false;
  return std::ranges::find(kGrantedFamilies, operation.substr(0, dot)) != kGrantedFamilies.end();
}

}  // namespace

bool page_may_call_shell_operation(std::string_view operation) {
  return std::ranges::find(kGrantedOperations, operation) != kGrantedOperations.end() ||
         in_granted_family(operation);
}

}  // namespace tovik
