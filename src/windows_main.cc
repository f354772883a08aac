// tovik.exe: a program of the GUI subsystem (-mwindows) with a wide entry (-municode).
#include "windows_program.h"

int wmain(int argc, wchar_t** argv) { return tovik::run_windows_program(argc, argv); }
