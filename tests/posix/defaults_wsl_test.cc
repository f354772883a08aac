// Default detection against the real process runner and the fake wsl.exe and
// whoami scripts (tests/fakes, put first on PATH): what reaches the programs, and
// what becomes of their real output, exit codes, absence and hanging.
#include <gtest/gtest.h>

#include <chrono>

#include "core/defaults.h"
#include "fakes.h"
#include "platform/posix/process_runner.h"
#include "posix_fixtures.h"

namespace tovik::posix {
namespace {

using testing::FakeWsl;

// An `expected` of std::nullopt means that no name may be reported; `fake` holds the settings
// handed to FakeWsl for this case.
struct DistroCase {
  const char* name;
  std::map<std::string, std::string> fake;
  std::optional<std::string> expected;
};

TEST(DetectDefaultDistro, FirstListedName) {
  // Commas separate the entries of the fake listing, and the first one that is not blank after
  // trimming wins: ",, ,Debian,Arch" has two empty entries and a space before "Debian", so the
  // answer is "Debian". The blank-line cases run in both encodings because the listing is decoded
  // before it is split and trimmed. In "failing" a name is listed, yet exit code 1 makes the whole
  // output count for nothing.
  const std::vector<DistroCase> cases = {
      {"utf-16 listing", {{"FAKE_WSL_DISTROS", "Ubuntu-22.04,Debian"}}, "Ubuntu-22.04"},
      {"utf-8 listing",
       {{"FAKE_WSL_DISTROS", "Debian,Arch"}, {"FAKE_WSL_LIST_ENCODING", "utf8"}},
       "Debian"},
      {"blank lines first", {{"FAKE_WSL_DISTROS", ",, ,Debian,Arch"}}, "Debian"},
      {"blank lines first in utf-8",
       {{"FAKE_WSL_DISTROS", ",, ,Debian"}, {"FAKE_WSL_LIST_ENCODING", "utf8"}},
       "Debian"},
      {"name trimmed", {{"FAKE_WSL_DISTROS", "  Arch Linux \t"}}, "Arch Linux"},
      {"white space only", {{"FAKE_WSL_DISTROS", " ,\t, "}}, std::nullopt},
      {"white space only in utf-8",
       {{"FAKE_WSL_DISTROS", " ,\t, "}, {"FAKE_WSL_LIST_ENCODING", "utf8"}},
       std::nullopt},
      {"nothing listed", {}, std::nullopt},
      {"failing", {{"FAKE_WSL_DISTROS", "Debian"}, {"FAKE_WSL_EXIT", "1"}}, std::nullopt},
  };
  PosixProcessRunner runner;
  for (const auto& c : cases) {
    // Built inside the loop so that one case's settings do not serve the next; the runner is
    // shared by them all.
    FakeWsl fake(c.fake);
    EXPECT_EQ(detect_default_distro(runner), c.expected) << c.name;
  }
}

TEST(DetectDefaultDistro, MissingWslGivesNothing) {
  testing::TempDir empty;
  // The fake is still set up to list Debian, so a result of "Debian" would reveal that it had run
  // after all.
  FakeWsl fake(std::map<std::string, std::string>{{"FAKE_WSL_DISTROS", "Debian"}});
  fake.make_missing(empty.path());
  PosixProcessRunner runner;
  EXPECT_EQ(detect_default_distro(runner), std::nullopt);
}

TEST(DetectDefaultDistro, HungWslIsStoppedAndCountsAsNothing) {
  FakeWsl fake({{"FAKE_WSL_DISTROS", "Debian"}, {"FAKE_WSL_SLEEP", "20"}});
  PosixProcessRunner runner;
  // A steady clock, because a change of the system time during the test must not alter the
  // measured span.
  const auto start = std::chrono::steady_clock::now();
  // The limit of 300 ms is passed explicitly so that the test does not depend on the default one.
  EXPECT_EQ(detect_default_distro(runner, std::chrono::milliseconds(300)), std::nullopt);
  // Far below the fake's 20 s: the child was killed, not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// `distro` is the argument of the call, while `fake` decides how the program answers it.
struct UserCase {
  const char* name;
  std::map<std::string, std::string> fake;
  std::string distro;
  std::optional<std::string> expected;
};

TEST(DetectWslUser, FirstWordOfWhoami) {
  // Only the first word of the output counts, so "alice bob" gives "alice" and the carriage return
  // after "carol" is dropped. In "unknown distribution" the fake lists just Debian while Ubuntu is
  // asked for, so a configured user must not come back.
  const std::vector<UserCase> cases = {
      {"plain", {{"FAKE_WSL_USER", "alice"}}, "Ubuntu", "alice"},
      {"two words", {{"FAKE_WSL_USER", "alice bob"}}, "Ubuntu", "alice"},
      {"surrounding space", {{"FAKE_WSL_USER", "  carol\r"}}, "Ubuntu", "carol"},
      {"exit code 1",
       {{"FAKE_WSL_USER", "alice"}, {"FAKE_WSL_WHOAMI_EXIT", "1"}},
       "Ubuntu",
       std::nullopt},
      {"silent", {}, "Ubuntu", std::nullopt},
      {"blank output", {{"FAKE_WSL_USER", " \t "}}, "Ubuntu", std::nullopt},
      {"unknown distribution",
       {{"FAKE_WSL_USER", "alice"}, {"FAKE_WSL_DISTROS", "Debian"}},
       "Ubuntu",
       std::nullopt},
  };
  PosixProcessRunner runner;
  for (const auto& c : cases) {
    FakeWsl fake(c.fake);
    EXPECT_EQ(detect_wsl_user(runner, c.distro), c.expected) << c.name;
  }
}

TEST(DetectWslUser, DistributionReachesWslAsOneArgumentUnchanged) {
  // Declared before the fake, which logs into it, so that the directory is destroyed after the
  // fake.
  testing::TempDir dir;
  FakeWsl fake(std::map<std::string, std::string>{{"FAKE_WSL_USER", "alice"},
                                                  {"FAKE_WSL_LOG", dir / "log"}});
  PosixProcessRunner runner;
  // The outer spaces, the semicolon and the $(x) would be split or expanded if the command line
  // passed through a shell, and trimming the name would show as well.
  EXPECT_EQ(detect_wsl_user(runner, " My Distro; $(x) "), "alice");
  // One inner vector per run: comparing the whole log also proves that wsl was started exactly
  // once.
  const std::vector<std::vector<std::string>> expected = {
      {"-d", " My Distro; $(x) ", "--", "whoami"}};
  EXPECT_EQ(testing::logged_runs(dir / "log"), expected);
}

TEST(DetectWslUser, BlankDistributionRunsNothing) {
  testing::TempDir dir;
  FakeWsl fake(std::map<std::string, std::string>{{"FAKE_WSL_USER", "alice"},
                                                  {"FAKE_WSL_LOG", dir / "log"}});
  PosixProcessRunner runner;
  // U+3000 is the ideographic space, so a check for ASCII white space alone would let the last
  // name through.
  for (const char* blank : {"", "  ", "\t\u3000"}) {
    EXPECT_EQ(detect_wsl_user(runner, blank), std::nullopt);
  }
  // Checked once after the loop: a run started for any of the three names would have left an
  // entry. The std::nullopt results alone could also come from a failed run.
  EXPECT_TRUE(testing::logged_runs(dir / "log").empty());
}

// An absent `user_variable` leaves USER unset, which is a different case from a blank value.
struct FallbackCase {
  const char* name;
  std::optional<std::string> user_variable;
  std::map<std::string, std::string> fake;
  std::string expected;
};

TEST(FallbackUser, UserVariableThenWhoamiThenPlaceholder) {
  // Unlike the lookup inside a distribution, whoami's output is kept whole apart from the white
  // space around it: "a b\n" gives "a b", and the "laptop\\" prefix stays. A byte that is not
  // valid UTF-8 becomes U+FFFD instead of making the lookup fail.
  const std::vector<FallbackCase> cases = {
      {"variable", "bob", {{"FAKE_WHOAMI_OUTPUT", "laptop\\other"}}, "bob"},
      {"variable cleaned", "bob\r\n", {}, "bob"},
      {"blank variable falls through",
       " \r\n",
       {{"FAKE_WHOAMI_OUTPUT", "laptop\\bob\r\n"}},
       "laptop\\bob"},
      {"whoami taken whole", std::nullopt, {{"FAKE_WHOAMI_OUTPUT", "laptop\\bob"}}, "laptop\\bob"},
      {"whoami output with two words", std::nullopt, {{"FAKE_WHOAMI_OUTPUT", "a b\n"}}, "a b"},
      {"whoami failing",
       std::nullopt,
       {{"FAKE_WHOAMI_OUTPUT", "laptop\\bob"}, {"FAKE_WHOAMI_EXIT", "1"}},
       "user"},
      {"whoami silent", std::nullopt, {}, "user"},
      {"whoami invalid utf-8", std::nullopt, {{"FAKE_WHOAMI_OUTPUT", "x\xff"}}, "x\ufffd"},
  };
  PosixProcessRunner runner;
  for (const auto& c : cases) {
    FakeWsl fake(c.fake);
    testing::FakeEnvironment env;
    if (c.user_variable) env.vars["USER"] = *c.user_variable;
    EXPECT_EQ(fallback_user(runner, env), c.expected) << c.name;
  }
}

TEST(FallbackUser, MissingWhoamiGivesPlaceholder) {
  testing::TempDir empty;
  FakeWsl fake(std::map<std::string, std::string>{{"FAKE_WHOAMI_OUTPUT", "bob"}});
  // This takes whoami away too: "bob" is configured but must not appear.
  fake.make_missing(empty.path());
  PosixProcessRunner runner;
  EXPECT_EQ(fallback_user(runner, testing::FakeEnvironment{}), "user");
}

// `distro` and `output_dir` are expected results here, not inputs.
struct DefaultsCase {
  const char* name;
  std::map<std::string, std::string> fake;
  std::optional<std::string> user_variable;
  std::string distro;
  std::string output_dir;
};

TEST(DefaultSettings, AssemblesDetectedValuesWithFallbacks) {
  // The user is looked up even when no distribution was listed, so "alice" still appears beside
  // the placeholder "Ubuntu-22.04". When whoami inside Debian fails, the distribution is kept and
  // only the user falls back, to "bob" from USER. FAKE_WSL_EXIT makes both wsl steps fail, which
  // leaves USER, then the Windows whoami, then "user".
  const std::vector<DefaultsCase> cases = {
      {"detected",
       {{"FAKE_WSL_DISTROS", "Debian,Ubuntu"}, {"FAKE_WSL_USER", "alice"}},
       "bob",
       "Debian",
       "/home/alice/screenshots"},
      {"no distribution listed",
       {{"FAKE_WSL_USER", "alice"}},
       std::nullopt,
       "Ubuntu-22.04",
       "/home/alice/screenshots"},
      {"whoami in distribution fails",
       {{"FAKE_WSL_DISTROS", "Debian"}, {"FAKE_WSL_USER", "alice"}, {"FAKE_WSL_WHOAMI_EXIT", "1"}},
       "bob",
       "Debian",
       "/home/bob/screenshots"},
      {"windows whoami",
       {{"FAKE_WSL_EXIT", "1"}, {"FAKE_WHOAMI_OUTPUT", "laptop\\bob\r\n"}},
       std::nullopt,
       "Ubuntu-22.04",
       "/home/laptop\\bob/screenshots"},
      {"everything fails",
       {{"FAKE_WSL_EXIT", "1"}, {"FAKE_WHOAMI_EXIT", "1"}},
       std::nullopt,
       "Ubuntu-22.04",
       "/home/user/screenshots"},
  };
  PosixProcessRunner runner;
  for (const auto& c : cases) {
    FakeWsl fake(c.fake);
    testing::FakeEnvironment env;
    env.vars["USERPROFILE"] = "C:\\Users\\alice";
    if (c.user_variable) env.vars["USER"] = *c.user_variable;
    // The whole struct is compared, so a changed default in any field fails every case.
    const AppSettings expected{.hotkey = "ALT+S",
                               .wsl_distro = c.distro,
                               .wsl_output_dir = c.output_dir,
                               .insertion_mode = InsertionMode::Paste,
                               .storage_mode = StorageMode::Wsl,
                               .windows_output_dir = "C:\\Users\\alice\\Pictures\\Screenshots"};
    const AppSettings got = default_settings(runner, env);
    EXPECT_EQ(got, expected) << c.name;
    // Fallback values must pass validation as well, including the path with a backslash taken from
    // "laptop\\bob".
    EXPECT_EQ(validate_settings(got), std::nullopt) << c.name;
  }
}

TEST(DefaultSettings, WslMissingFallsBackToUserVariable) {
  testing::TempDir empty;
  FakeWsl fake({});
  fake.make_missing(empty.path());
  PosixProcessRunner runner;
  // USERPROFILE is left unset here, which is why the Windows directory expected below lies under
  // the Public profile.
  testing::FakeEnvironment env;
  env.vars["USER"] = "dave";
  const AppSettings got = default_settings(runner, env);
  EXPECT_EQ(got.wsl_distro, "Ubuntu-22.04");
  EXPECT_EQ(got.wsl_output_dir, "/home/dave/screenshots");
  EXPECT_EQ(got.windows_output_dir, "C:\\Users\\Public\\Pictures\\Screenshots");
}

}  // namespace
}  // namespace tovik::posix
