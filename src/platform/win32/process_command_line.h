// Command lines for CreateProcessW. Windows hands a child one string, and the child's C
// runtime splits it into argv; these functions write the string so that the Microsoft
// C runtime's rules (also those of CommandLineToArgvW) give back each argument as it was.
// Pure text: no Windows header, so it is tested on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovik::win32 {

/// One argument as it must appear on the command line: unchanged when nothing in it
/// needs quoting, else in double quotes with its quotes and the backslashes before
/// them escaped. Characters that cmd.exe acts on (& | < > ^ % ! ( ) and the
/// separators , ; =) are quoted too, so that a line the command interpreter parses
/// again keeps them literal and in one piece.
std::string quote_argument(std::string_view argument);

/// `program` (the resolved path, quoted: argv[0] follows simpler rules, and a path
/// cannot hold a quote) followed by every argument, separated by single spaces.
std::string build_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace tovik::win32
