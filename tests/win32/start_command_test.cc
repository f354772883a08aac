/*
 * Checks the program, arguments and console mode that start_command gives for a settings path, and
 * the text that build_command_line joins those arguments into. Accepted paths are compared with
 * whole command lines, while refused ones must give an error that names the path.
 */
#include "platform/win32/start_command.h"

#include <gtest/gtest.h>

#include "platform/win32/process_command_line.h"

namespace tovik::win32 {
namespace {

constexpr char kCmd[] = R"(C:\Windows\system32\cmd.exe)";

// cmd reads its line once more: the path must arrive in quotes, whatever it holds.
TEST(StartCommand, PathReachesCmdInQuotesAsTheFourthArgument) {
  struct Case {
    std::string path, line;
  };
  // The first path has no space or cmd special character and stays bare. The comma, semicolon and
  // equals sign separate words for cmd, so they call for quotes even without a space.
  const std::vector<Case> cases = {
      {R"(C:\Users\me\AppData\Roaming\com.orvanstead.tovik\settings.json)",
       R"("C:\Windows\system32\cmd.exe" /C start "" C:\Users\me\AppData\Roaming\com.orvanstead.tovik\settings.json)"},
      {R"(C:\Users\Jo Doe\settings.json)",
       R"("C:\Windows\system32\cmd.exe" /C start "" "C:\Users\Jo Doe\settings.json")"},
      {R"(C:\Users\a&calc&b\settings.json)",
       R"("C:\Windows\system32\cmd.exe" /C start "" "C:\Users\a&calc&b\settings.json")"},
      {R"(C:\Users\x^y\s.json)",
       R"("C:\Windows\system32\cmd.exe" /C start "" "C:\Users\x^y\s.json")"},
      {R"(C:\100% sure\s.json)",
       R"("C:\Windows\system32\cmd.exe" /C start "" "C:\100% sure\s.json")"},
      {R"(C:\a,b;c=d\s.json)", R"("C:\Windows\system32\cmd.exe" /C start "" "C:\a,b;c=d\s.json")"},
  };
  for (const Case& c : cases) {
    auto command = start_command(c.path);
    ASSERT_TRUE(command) << command.error();
    EXPECT_EQ(command->program, "cmd");
    // The empty argument fills the title slot of start, which would otherwise take a quoted path
    // as the window title.
    EXPECT_EQ(command->args, (std::vector<std::string>{"/C", "start", "", c.path}));
    EXPECT_EQ(command->console, Console::Hidden);
    EXPECT_EQ(build_command_line(kCmd, command->args), c.line);
  }
}

TEST(StartCommand, RefusesAPathCmdWouldChangeInsideQuotes) {
  // Quotes do not stop cmd from expanding a %name% pair.
  for (const std::string path :
       {R"(C:\%PATH%\s.json)", R"(C:\a%b%c\s.json)", "C:\\a\"&calc&\"\\s.json",
        "C:\\line\nbreak\\s.json", "C:\\cr\r\\s.json"}) {
    auto command = start_command(path);
    ASSERT_FALSE(command) << path;
    EXPECT_NE(command.error().find(path), std::string::npos) << command.error();
  }
}

}  // namespace
}  // namespace tovik::win32
