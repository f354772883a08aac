// The page's grant: the shell operations the page may call through the bridge.
#pragma once

#include <string_view>

namespace tovik {

/// Whether the page may invoke this shell operation ("app.version", "event.listen",
/// "window.start_dragging", ...). The program's own commands are not checked here.
bool page_may_call_shell_operation(std::string_view operation);

}  // namespace tovik
