/*
 * Compares the text that quote_argument and build_command_line produce with fixed expected
 * strings, without starting a process. The first test checks single arguments, the second a whole
 * line, in which the same quoting shows up argument by argument.
 */
#include "platform/win32/process_command_line.h"

#include <gtest/gtest.h>

namespace tovik::win32 {
namespace {

// The form each argument takes on the command line. What the Microsoft C runtime makes
// of these lines is checked for real under Wine (process_runner_test.cc).
TEST(CommandLine, QuotesOnlyWhatNeedsItAndEscapesQuotesAndTheirBackslashes) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "\"line\nbreak\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\no\spaces)", R"(C:\no\spaces)"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(C:\with space\)", R"("C:\with space\\")"},
      {R"(C:\with space\\)", R"("C:\with space\\\\")"},
      {R"(back\"quote)", R"("back\\\"quote")"},
      {R"(back\\"quote)", R"("back\\\\\"quote")"},
      {R"(\\wsl$\Ubuntu\home\me)", R"(\\wsl$\Ubuntu\home\me)"},
      {"a&b", "\"a&b\""},
      {"a|b<c>d", "\"a|b<c>d\""},
      {"%PATH%", "\"%PATH%\""},
      {"caret^", "\"caret^\""},
      {"bang!", "\"bang!\""},
      {"(paren)", "\"(paren)\""},
      {"a,b;c=d", "\"a,b;c=d\""},
      {"Grüße 日本", "\"Grüße 日本\""},
      {"ünïcode", "ünïcode"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote_argument(c.argument), c.quoted) << c.argument;
  }
}

// The program is quoted even without a space in its path. With no arguments the line ends at the
// closing quote, with no trailing space.
TEST(CommandLine, ProgramInQuotesThenEachArgument) {
  EXPECT_EQ(build_command_line(R"(C:\Windows\System32\wsl.exe)",
                               {"-d", "Ubuntu 22.04", "--", "mkdir", "-p", "/home/me/shots"}),
            R"("C:\Windows\System32\wsl.exe" -d "Ubuntu 22.04" -- mkdir -p /home/me/shots)");
  EXPECT_EQ(build_command_line(R"(C:\Windows\System32\cmd.exe)", {}),
            R"("C:\Windows\System32\cmd.exe")");
}

}  // namespace
}  // namespace tovik::win32
