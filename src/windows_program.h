// tovik on Windows: the Win32 services of src/platform/win32 around the core, the page
// packed into the program.
#pragma once

namespace tovik {

/// The whole program: answers --help and --version, stores the clipboard's picture
/// (--save-clipboard), or builds the layer's services and runs the application. Returns the
/// process's exit code.
int run_windows_program(int argc, wchar_t** argv);

}  // namespace tovik
