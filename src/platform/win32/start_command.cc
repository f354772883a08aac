/*
 * Turns a path into a hidden `cmd` invocation of `start` and launches it detached; a path that cmd
 * would alter even inside quotes is refused before any process starts.
 */
#include "platform/win32/start_command.h"

#include <algorithm>

namespace tovik::win32 {

std::expected<ProcessSpec, std::string> start_command(const std::string& path) {
  const bool breaks_quotes = std::ranges::any_of(
      path, [](char c) { return c == '"' || static_cast<unsigned char>(c) < 0x20; });
  // One % passes, since `100%.png` can name no variable; `%TEMP%.png` has two and is refused.
  if (breaks_quotes || std::ranges::count(path, '%') >= 2) {
    return std::unexpected("cmd /C start cannot be given this path unchanged: " + path);
  }
  return ProcessSpec{
      .program = "cmd", .args = {"/C", "start", "", path}, .console = Console::Hidden};
}

std::expected<void, std::string> open_with_default_app(ProcessRunner& runner,
                                                       const std::string& path) {
  auto command = start_command(path);
  if (!command) return std::unexpected(command.error());
  return runner.start_detached(*command);
}

}  // namespace tovik::win32
