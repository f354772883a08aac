// Standard output of a GUI program. Windows gives a program of the GUI subsystem no
// console; when one is started from a terminal, what it prints goes nowhere unless it
// attaches to the terminal's console itself. Output redirected to a file or a pipe
// needs nothing: the handles are already there.
#pragma once

namespace tovik::win32 {

/// Points stdout and stderr that have no handle at the parent's console, if the parent
/// has one. Call first thing in main.
void connect_to_parent_console();

}  // namespace tovik::win32
