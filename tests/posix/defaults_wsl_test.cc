// Default detection against the real process runner and the fake wsl.exe and
// whoami scripts (tests/fakes, put first on PATH): what reaches the programs, and
// what becomes of their real output, exit codes, absence and hanging.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "core/settings/defaults.h"
#include "defaults_cases.h"
#include "fakes.h"
#include "platform/posix/process_runner.h"
#include "posix_fixtures.h"

namespace tovik::posix {
namespace {

using testing::FakeWsl;

// One row of the listing test. `fake` holds the variables handed to FakeWsl, and an `expected` of
// nullopt means that detection must give no name.
struct DistroCase {
  const char* name;
  std::map<std::string, std::string> fake;
  std::optional<std::string> expected;
};

// The rows pin the rules for choosing a name: entries are trimmed, blank ones and ones that can't
// name a distribution are passed over, and the first one left wins. So "Arch
// Linux,../../escaped,..,Debian" gives "Debian". The "failing" row lists Debian but exits with 1,
// so output from a failed run must not be used.
TEST(DetectDefaultDistro, FirstListedName) {
  const std::vector<DistroCase> cases = {
      {"utf-16 listing", {{"FAKE_WSL_DISTROS", "Ubuntu-22.04,Debian"}}, "Ubuntu-22.04"},
      {"utf-8 listing",
       {{"FAKE_WSL_DISTROS", "Debian,Arch"}, {"FAKE_WSL_LIST_ENCODING", "utf8"}},
       "Debian"},
      {"blank lines first", {{"FAKE_WSL_DISTROS", ",, ,Debian,Arch"}}, "Debian"},
      {"blank lines first in utf-8",
       {{"FAKE_WSL_DISTROS", ",, ,Debian"}, {"FAKE_WSL_LIST_ENCODING", "utf8"}},
       "Debian"},
      {"name trimmed", {{"FAKE_WSL_DISTROS", "  Arch \t"}}, "Arch"},
      {"lines that name no distribution skipped",
       {{"FAKE_WSL_DISTROS", "Arch Linux,../../escaped,..,Debian"}},
       "Debian"},
      {"white space only", {{"FAKE_WSL_DISTROS", " ,\t, "}}, std::nullopt},
      {"white space only in utf-8",
       {{"FAKE_WSL_DISTROS", " ,\t, "}, {"FAKE_WSL_LIST_ENCODING", "utf8"}},
       std::nullopt},
      {"nothing listed", {}, std::nullopt},
      {"failing", {{"FAKE_WSL_DISTROS", "Debian"}, {"FAKE_WSL_EXIT", "1"}}, std::nullopt},
  };
  PosixProcessRunner runner;
  for (const auto& c : cases) {
    // Built anew for each row, so one row's variables live no longer than its own check.
    FakeWsl fake(c.fake);
    EXPECT_EQ(detect_default_distro(runner), c.expected) << c.name;
  }
}

TEST(DetectDefaultDistro, MissingWslGivesNothing) {
  testing::TempDir empty;
  // Debian is listed on purpose: if the program could still be reached, the result would be a name
  // and the check would fail.
  FakeWsl fake(std::map<std::string, std::string>{{"FAKE_WSL_DISTROS", "Debian"}});
  fake.make_missing(empty.path());
  PosixProcessRunner runner;
  EXPECT_EQ(detect_default_distro(runner), std::nullopt);
}

TEST(DetectDefaultDistro, HungWslIsStoppedAndCountsAsNothing) {
  // The fake has a valid name to give but sleeps 20 s, far past the 300 ms limit passed below.
  FakeWsl fake({{"FAKE_WSL_DISTROS", "Debian"}, {"FAKE_WSL_SLEEP", "20"}});
  PosixProcessRunner runner;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(detect_default_distro(runner, std::chrono::milliseconds(300)), std::nullopt);
  // Far below the fake's 20 s: the child was killed, not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// One row of the whoami test. `distro` is the argument given to detect_wsl_user, separate from any
// distributions the fake is told to list.
struct UserCase {
  const char* name;
  std::map<std::string, std::string> fake;
  std::string distro;
  std::optional<std::string> expected;
};

// A name counts only if whoami succeeds: "alice" with exit code 1 gives nothing. In the last row
// the fake lists only Debian while Ubuntu is asked for, which must give nothing too.
TEST(DetectWslUser, FirstWordOfWhoami) {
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
  testing::TempDir dir;
  FakeWsl fake(std::map<std::string, std::string>{{"FAKE_WSL_USER", "alice"},
                                                  {"FAKE_WSL_LOG", dir / "log"}});
  PosixProcessRunner runner;
  // The outer spaces, the semicolon and $(x) would be trimmed, split or expanded if the name were
  // tidied or went through a shell. The log must show a single run with the name intact between
  // "-d" and "--".
  EXPECT_EQ(detect_wsl_user(runner, " My Distro; $(x) "), "alice");
  const std::vector<std::vector<std::string>> expected = {
      {"-d", " My Distro; $(x) ", "--", "whoami"}};
  EXPECT_EQ(testing::logged_runs(dir / "log"), expected);
}

TEST(DetectWslUser, BlankDistributionRunsNothing) {
  testing::TempDir dir;
  FakeWsl fake(std::map<std::string, std::string>{{"FAKE_WSL_USER", "alice"},
                                                  {"FAKE_WSL_LOG", dir / "log"}});
  PosixProcessRunner runner;
  // U+3000 is the ideographic space, several bytes long in UTF-8, so a check for ASCII white space
  // alone would not see the last name as blank.
  for (const char* blank : {"", "  ", "\t\u3000"}) {
    EXPECT_EQ(detect_wsl_user(runner, blank), std::nullopt);
  }
  EXPECT_TRUE(testing::logged_runs(dir / "log").empty());
}

// The fake wsl.exe and whoami set up as `world` describes them, while this lives.
class FakeWorld {
 public:
  explicit FakeWorld(const testing::WslWorld& world) : fake_(variables(world)) {
    if (world.missing) fake_.make_missing(empty_.path());
  }

 private:
  // Static because it runs in the constructor's initializer list, before `fake_` exists. Values
  // left at their defaults set no variable.
  static std::map<std::string, std::string> variables(const testing::WslWorld& world) {
    std::map<std::string, std::string> vars;
    // An absent list and an empty one differ: absent makes the listing fail with exit code 1,
    // while empty leaves the variable unset, so the run lists nothing.
    if (!world.listed) {
      vars["FAKE_WSL_EXIT"] = "1";
    } else if (!world.listed->empty()) {
      std::string names;
      // Joins with commas, the separator the fake expects: Debian and Arch become "Debian,Arch".
      for (const std::string& name : *world.listed) names += (names.empty() ? "" : ",") + name;
      vars["FAKE_WSL_DISTROS"] = names;
    }
    if (!world.user.empty()) vars["FAKE_WSL_USER"] = world.user;
    if (world.user_exit != 0) vars["FAKE_WSL_WHOAMI_EXIT"] = std::to_string(world.user_exit);
    if (!world.windows_whoami.empty()) vars["FAKE_WHOAMI_OUTPUT"] = world.windows_whoami;
    if (world.windows_whoami_exit != 0) {
      vars["FAKE_WHOAMI_EXIT"] = std::to_string(world.windows_whoami_exit);
    }
    return vars;
  }

  // Declared before `fake_`, so the directory is destroyed after the fake that was pointed at it.
  testing::TempDir empty_;
  FakeWsl fake_;
};

TEST(FallbackUser, UserVariableThenWhoamiThenPlaceholder) {
  PosixProcessRunner runner;
  for (const auto& c : testing::fallback_cases()) {
    FakeWorld world(c.world);
    testing::expect_fallback_user(runner, c);
  }
}

TEST(DefaultSettings, AssemblesDetectedValuesWithFallbacks) {
  PosixProcessRunner runner;
  for (const auto& c : testing::defaults_cases()) {
    FakeWorld world(c.world);
    testing::expect_defaults(runner, c);
  }
}

TEST(DefaultSettings, WslMissingFallsBackToUserVariable) {
  testing::TempDir empty;
  FakeWsl fake({});
  fake.make_missing(empty.path());
  PosixProcessRunner runner;
  testing::FakeEnvironment env;
  // The only variable this test sets. "dave" must turn up in the WSL output directory, while the
  // distribution and the Windows directory come out as fixed defaults.
  env.vars["USER"] = "dave";
  const AppSettings got = default_settings(runner, env);
  EXPECT_EQ(got.wsl_distro, "Ubuntu-22.04");
  EXPECT_EQ(got.wsl_output_dir, "/home/dave/screenshots");
  EXPECT_EQ(got.windows_output_dir, "C:\\Users\\Public\\Pictures\\Screenshots");
}

}  // namespace
}  // namespace tovik::posix
