/*
 * Tests for turning paths into and out of their WSL forms, and for learning the default
 * distribution and the Linux user from wsl.exe. The path and text functions are driven by tables
 * of input and expected output. The detection tests hand in a ScriptedRunner whose lambda supplies
 * the answer of the command, then read the recorded specs to see what would have been run. One
 * test also captures the log, because a failed detection returns only nullopt and the reason is
 * found nowhere else.
 */
#include "core/settings/wsl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "fakes.h"
#include "log_capture.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using testing::ran;
using testing::ScriptedRunner;
using testing::utf16le;
using Args = std::vector<std::string>;

TEST(WslSharePath, MapsLinuxPathIntoTheShare) {
  // Leading slashes, however many, become the single separator after the distribution, and a path
  // without one gets it: "x" ends up as "\x". Later doubled slashes and a trailing slash are
  // converted one for one, so "///home//a/" gives "\home\\a\". The distribution's name is copied
  // with its spaces.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"Ubuntu-22.04", "/home/alice/screenshots/20250114-093005-042.png",
       "\\\\wsl$\\Ubuntu-22.04\\home\\alice\\screenshots\\20250114-093005-042.png"},
      {"Debian", "///home//a/", "\\\\wsl$\\Debian\\home\\\\a\\"},
      {" odd name ", "x", "\\\\wsl$\\ odd name \\x"},
  };
  for (const auto& [distro, path, share] : cases) EXPECT_EQ(wsl_share_path(distro, path), share);
}

TEST(SplitWslSharePath, TakesEveryFormOfTheShareApart) {
  using Parts = std::optional<WslSharePath>;
  // Builds the expected value for a path that is a share. A Linux path of nullopt means that
  // nothing followed the distribution, which differs from "/", where a separator did.
  auto parts = [](std::string distro, std::optional<std::string> linux_path) {
    return Parts(WslSharePath{std::move(distro), std::move(linux_path)});
  };
  // An empty distribution is still a result, not nullopt: "\\wsl$\" gives an empty name and no
  // path. Callers therefore have to check the name themselves. Without the separator after the
  // server, as in "\\wsl$", there is no result at all.
  const std::pair<std::string, Parts> cases[] = {
      {"\\\\wsl$\\Ubuntu\\home\\alice\\x.png", parts("Ubuntu", "/home/alice/x.png")},
      {"\\\\wsl.localhost\\Ubuntu-22.04\\tmp", parts("Ubuntu-22.04", "/tmp")},
      // The server's name in any case; the distribution's as written.
      {"\\\\WSL$\\ubuntu\\home", parts("ubuntu", "/home")},
      {"\\\\Wsl.LocalHost\\Debian\\x", parts("Debian", "/x")},
      // Trailing separators stay: they are part of the Linux path.
      {"\\\\wsl$\\Ubuntu\\home\\", parts("Ubuntu", "/home/")},
      {"\\\\wsl$\\Ubuntu\\", parts("Ubuntu", "/")},
      // The distribution alone, and the share with no distribution.
      {"\\\\wsl$\\Ubuntu", parts("Ubuntu", std::nullopt)},
      {"\\\\wsl.localhost\\Ubuntu", parts("Ubuntu", std::nullopt)},
      {"\\\\wsl$\\", parts("", std::nullopt)},
      {"\\\\wsl$\\\\x.png", parts("", "/x.png")},
      // Windows takes either slash after the server's "\\\\"; a path that starts
      // with two slashes is a Linux one.
      {"\\\\wsl$/Ubuntu/home/a", parts("Ubuntu", "/home/a")},
      {"//wsl$/Ubuntu/home/a", std::nullopt},
      {"\\\\wsl.localhost/Ubuntu\\home/a\\b", parts("Ubuntu", "/home/a/b")},
      // The extended-length form of the same share.
      {"\\\\?\\UNC\\wsl$\\Ubuntu\\home\\a", parts("Ubuntu", "/home/a")},
      {"\\\\?\\unc\\wsl.localhost\\Debian\\x", parts("Debian", "/x")},
      {"\\\\?\\UNC\\wsl$\\Ubuntu", parts("Ubuntu", std::nullopt)},
      // Not a distribution's share.
      {"\\\\wsl$", std::nullopt},
      {"\\\\wsl.localhost", std::nullopt},
      {"\\\\wslx\\Ubuntu\\x", std::nullopt},
      {"\\\\wsl$x\\Ubuntu", std::nullopt},
      {"\\\\localhost\\Ubuntu\\x", std::nullopt},
      {"\\\\nas\\wsl$\\x", std::nullopt},
      {"\\\\?\\C:\\x", std::nullopt},
      {"\\wsl$\\Ubuntu\\x", std::nullopt},
      {"C:\\Users", std::nullopt},
      {"/home/alice", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(split_wsl_share_path(path), expected) << path;
}

TEST(SplitWslSharePath, GivesBackWhatTheSharePathWasMadeOf) {
  // Each path starts with exactly one slash, as only such paths survive the round trip:
  // wsl_share_path would turn "x" and "///x" into the same share as "/x".
  for (const std::string linux_path : {"/home/alice/a b.png", "/", "/tmp/x/"}) {
    const auto parts = split_wsl_share_path(wsl_share_path("Ubuntu-22.04", linux_path));
    // The lines below dereference parts, so the test must stop here when there is no result.
    ASSERT_TRUE(parts) << linux_path;
    EXPECT_EQ(parts->distro, "Ubuntu-22.04");
    EXPECT_EQ(parts->linux_path, linux_path);
  }
}

TEST(WslDrivePath, MapsADrivePathToItsMount) {
  // Only the drive letter is lowered; the rest keeps its case and has each backslash turned into a
  // slash. Whether the result ends in a slash depends on the input: "C:\" gives "/mnt/c/" but "Z:"
  // gives "/mnt/z".
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"C:\\Users\\alice\\a b.png", "/mnt/c/Users/alice/a b.png"},
      {"d:\\x.png", "/mnt/d/x.png"},
      {"E:/shots/x.png", "/mnt/e/shots/x.png"},
      {"F:\\shots/mixed\\x", "/mnt/f/shots/mixed/x"},
      {"C:\\Users\\", "/mnt/c/Users/"},
      {"C:\\", "/mnt/c/"},
      {"Z:", "/mnt/z"},
      {"\\\\?\\C:\\long\\x", "/mnt/c/long/x"},
      // Relative to the drive's current folder, or no drive letter at all.
      {"C:x.png", std::nullopt},
      {"1:\\x", std::nullopt},
      {":\\x", std::nullopt},
      {"\\\\wsl$\\Ubuntu\\x", std::nullopt},
      {"/mnt/c/x", std::nullopt},
      {"shots\\x.png", std::nullopt},
      {"C", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(wsl_drive_path(path), expected) << path;
}

TEST(CleanText, RemovesNulAndCarriageReturnThenTrims) {
  // The order of the two steps shows in " \0 x \0 ": with the zeros removed first, trimming leaves
  // "x", while trimming first would stop at the zeros and leave " x ". Dropping zeros also makes
  // ASCII text in UTF-16LE readable, as in the second row. Ill-formed bytes pass through
  // unchanged, and U+200B stays because it is not white space.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"alice", "alice"},
      {std::string("a\0l\0i\0c\0e\0", 10), "alice"},
      {" \t bob\r\n", "bob"},
      {"in\rside", "inside"},
      {std::string(" \0 x \0 ", 7), "x"},
      {"\u3000\u00a0name\u2029", "name"},
      {"\u200bname", "\u200bname"},
      {"two words", "two words"},
      {"", ""},
      {"\xff bad", "\xff bad"},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(clean_text(in), expected) << in;
}

TEST(DecodeCommandOutput, PicksUtf16OnlyForZeroAtEvenOffsetsFromTwo) {
  // A zero at an even offset from 2 on is the high-order sign of UTF-16 here: "a\0b\0\0" has one
  // at offset 4, so it is decoded in pairs and the odd last byte falls away, giving "ab". The two
  // zeros in "\0\0" are at offsets 0 and 1 and do not count, so they stay as they are. Text read
  // as UTF-8 still gets its ill-formed bytes replaced.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // The usual UTF-16LE of ASCII has its zeros at odd offsets: read as UTF-8.
      {std::string("U\0b\0\r\0\n\0", 8), std::string("U\0b\0\r\0\n\0", 8)},
      {std::string("a\0\0\0", 4), std::string("a\0", 2)},
      {std::string("\0\0", 2), std::string("\0\0", 2)},
      {std::string("\0", 1), std::string("\0", 1)},
      {std::string("\xe5\x65\x00\x00", 4), std::string("\u65e5\0", 4)},
      {std::string("a\0b\0\0", 5), "ab"},
      {std::string("\x00\xd8\x00\x00", 4), std::string("\ufffd\0", 4)},
      {std::string("\x3d\xd8\x00\xde\x00\x00", 6), std::string("\U0001f600\0", 5)},
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xff", "\ufffd"},
      {"a\xe2\x82", "a\ufffd"},
      {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"", ""},
  };
  for (const auto& [in, expected] : cases) {
    // Prints the input with its zero and unprintable bytes escaped, so that a failing row can be
    // recognised.
    EXPECT_EQ(decode_command_output(in), expected) << ::testing::PrintToString(in);
  }
}

// wsl.exe -l -q lists distributions one per line, each ending in CR LF, in UTF-16LE
// (or UTF-8 on some systems).
struct DistroCase {
  const char* name;
  // Holds a result when the program ran, even if it ended with a failing exit code, and otherwise
  // the text saying why it could not run or was stopped.
  std::expected<ProcessResult, std::string> listing;
  std::optional<std::string> expected;
};

TEST(DetectDefaultDistro, FirstListedName) {
  // The first line that can be a name wins, not simply the first line: blank lines, sentences with
  // spaces, names with slashes and names of dots only are passed over. The "failing" row lists a
  // good name, yet the exit code of 1 makes the whole listing worthless.
  const std::vector<DistroCase> cases = {
      {"utf-16 listing", ran(utf16le("Ubuntu-22.04\r\nDebian\r\n")), "Ubuntu-22.04"},
      {"utf-8 listing", ran("Debian\r\nArch\r\n"), "Debian"},
      {"blank lines first", ran(utf16le("\r\n\r\n \r\nDebian\r\nArch\r\n")), "Debian"},
      {"blank lines first in utf-8", ran("\r\n\r\n \r\nDebian\r\n"), "Debian"},
      {"name trimmed", ran(utf16le("  Arch \t\r\n")), "Arch"},
      // Only a plain name can be a distribution: anything else is skipped.
      {"message line skipped", ran(utf16le("No distributions here.\r\nDebian\r\n")), "Debian"},
      {"path-like names skipped", ran(utf16le("../../escaped\r\n..\\x\r\n.\r\nArch\r\n")), "Arch"},
      {"garbage only", ran(std::string(2011, '\x01') + "\xff\xfe/\r\n"), std::nullopt},
      {"dots only", ran(utf16le(".\r\n..\r\n")), std::nullopt},
      {"white space only", ran(utf16le(" \r\n\t\r\n \r\n")), std::nullopt},
      {"white space only in utf-8", ran(" \r\n\t\r\n \r\n"), std::nullopt},
      {"nothing listed", ran(""), std::nullopt},
      {"failing", ran(utf16le("Debian\r\n"), 1), std::nullopt},
      {"missing", std::unexpected(std::string("No such file or directory")), std::nullopt},
      {"hung and stopped", std::unexpected(std::string("timed out after 300 ms and was stopped")),
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Answers every call alike, whatever was asked for, so the command line has to be checked
    // separately below.
    ScriptedRunner runner([&](const ProcessSpec&) { return c.listing; });
    EXPECT_EQ(detect_default_distro(runner, 300ms), c.expected) << c.name;
    // Demands exactly one run, and guards the specs()[0] that follow.
    ASSERT_EQ(runner.specs().size(), 1u) << c.name;
    EXPECT_EQ(runner.specs()[0].program, "wsl.exe");
    EXPECT_EQ(runner.specs()[0].args, (Args{"-l", "-q"}));
    EXPECT_EQ(runner.specs()[0].timeout, 300ms);
  }
}

// Without WSL the defaults fall back silently in the HUD; the log says so, and why.
TEST(DetectDefaults, AFallbackIsLoggedWithItsReason) {
  // Both prefixes end at the opening parenthesis so that each row can add its own reason. The
  // first names the fallback distribution, although detect_default_distro itself returns nullopt;
  // the text here has to follow the name in the log line.
  const std::string kNoDistro = "INFO no WSL distribution found, using Ubuntu-22.04 (";
  const std::string kNoUser = "INFO no Linux user found in Debian (";
  const struct {
    const char* name;
    std::expected<ProcessResult, std::string> answer;
    std::string distro_line;  ///< empty: nothing logged
    std::string user_line;
  } cases[] = {
      {"no wsl.exe", std::unexpected(std::string("No such file or directory")),
       kNoDistro + "wsl.exe could not be run: No such file or directory)",
       kNoUser + "wsl.exe could not be run: No such file or directory)"},
      {"failing", ran("", 1), kNoDistro + "wsl.exe ended with exit code 1)",
       kNoUser + "wsl.exe ended with exit code 1)"},
      {"silent", ran(""), kNoDistro + "wsl.exe -l -q listed none)",
       kNoUser + "whoami printed no name)"},
      {"answering", ran("Debian\n"), "", ""},
  };
  // Each row gives the same answer to both detections. "Debian\n" is good as a listing and as a
  // user name, so neither call may log; an empty answer with exit code 0 fails both, but with
  // different reasons.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner runner([&](const ProcessSpec&) { return c.answer; });
    {
      // Each call gets a capture of its own, in its own block, so that lines logged by the first
      // detection cannot satisfy the checks on the second.
      test::LogCapture log;
      (void)detect_default_distro(runner, 300ms);
      const std::string text = log.text();
      // Compares presence with expectation in both directions: a missing line fails, and so does a
      // line logged when detection succeeded.
      EXPECT_EQ(text.find("defaults.wsl") != std::string::npos, !c.distro_line.empty()) << text;
      if (!c.distro_line.empty()) {
        EXPECT_NE(text.find(c.distro_line), std::string::npos) << text;
      }
    }
    {
      test::LogCapture log;
      (void)detect_wsl_user(runner, "Debian", 300ms);
      const std::string text = log.text();
      EXPECT_EQ(text.find("defaults.wsl") != std::string::npos, !c.user_line.empty()) << text;
      if (!c.user_line.empty()) {
        EXPECT_NE(text.find(c.user_line), std::string::npos) << text;
      }
    }
  }
}

struct UserCase {
  const char* name;
  std::expected<ProcessResult, std::string> whoami;
  std::optional<std::string> expected;
};

TEST(DetectWslUser, FirstWordOfWhoami) {
  // Only the first word counts, so "alice bob" gives "alice". A name printed along with exit code
  // 1 is not used, and output of white space alone is the same as none.
  const std::vector<UserCase> cases = {
      {"plain", ran("alice\n"), "alice"},
      {"two words", ran("alice bob\n"), "alice"},
      {"surrounding space", ran("  carol\r\n"), "carol"},
      {"exit code 1", ran("alice\n", 1), std::nullopt},
      {"silent", ran(""), std::nullopt},
      {"blank output", ran(" \t \n"), std::nullopt},
      {"unknown distribution", ran("", 1), std::nullopt},
      {"missing", std::unexpected(std::string("No such file or directory")), std::nullopt},
  };
  for (const auto& c : cases) {
    ScriptedRunner runner([&](const ProcessSpec&) { return c.whoami; });
    EXPECT_EQ(detect_wsl_user(runner, "Ubuntu"), c.expected) << c.name;
  }
}

TEST(DetectWslUser, DistributionReachesWslAsOneArgumentUnchanged) {
  ScriptedRunner runner([](const ProcessSpec&) { return ran("alice\n"); });
  // The name holds outer spaces, a semicolon and "$(x)", all of which a shell or a trimming step
  // would alter. It must arrive as a single element of args, with no quoting added, and "--" parts
  // it from the command to run.
  EXPECT_EQ(detect_wsl_user(runner, " My Distro; $(x) "), "alice");
  ASSERT_EQ(runner.specs().size(), 1u);
  EXPECT_EQ(runner.specs()[0].program, "wsl.exe");
  EXPECT_EQ(runner.specs()[0].args, (Args{"-d", " My Distro; $(x) ", "--", "whoami"}));
}

TEST(DetectWslUser, BlankDistributionRunsNothing) {
  ScriptedRunner runner([](const ProcessSpec&) { return ran("alice\n"); });
  // U+3000 is Unicode white space, so the blank check must go beyond ASCII.
  for (const char* blank : {"", "  ", "\t\u3000"}) {
    EXPECT_EQ(detect_wsl_user(runner, blank), std::nullopt);
  }
  // Checked after the loop, so it covers all three blanks: the function has to return before it
  // uses the runner.
  EXPECT_TRUE(runner.specs().empty());
}

}  // namespace
}  // namespace tovik
