/*
 * Runs the default settings and the user-name fallback against scripted processes and a fake
 * environment, so no real program starts. A described world is turned into a runner that answers
 * each invocation and also records it. Tests can therefore check both the resulting value and
 * which programs were asked for, in what order.
 */
#include "core/settings/defaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/settings/wsl.h"
#include "defaults_cases.h"
#include "fakes.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using testing::ran;
using testing::ScriptedRunner;
using testing::utf16le;
using Args = std::vector<std::string>;

// wsl.exe and whoami as `world` describes them.
ScriptedRunner answering(const testing::WslWorld& world) {
  return ScriptedRunner(
      [world](const ProcessSpec& invocation) -> std::expected<ProcessResult, std::string> {
        // Checked before the program name, so a missing world fails the plain whoami too.
        if (world.missing) return std::unexpected(std::string("No such file or directory"));
        if (invocation.program == "whoami") {
          return ran(world.windows_whoami, world.windows_whoami_exit);
        }
        // No listing makes every wsl.exe call exit with 1, while the plain whoami above still
        // answers.
        if (!world.listed) return ran("", 1);
        const auto& listed = *world.listed;
        if (invocation.args == Args{"-l", "-q"}) {
          std::string listing;
          for (const std::string& name : listed) listing += name + "\r\n";
          return ran(utf16le(listing));
        }
        const bool whoami = invocation.args.size() == 4 && invocation.args[0] == "-d" &&
                            invocation.args[2] == "--" && invocation.args[3] == "whoami";
        if (!whoami) return ran("", 1);
        // An empty listing skips this check, so any distribution name gets an answer; otherwise an
        // unlisted name exits with 1.
        if (!listed.empty() && std::ranges::find(listed, invocation.args[1]) == listed.end()) {
          return ran("", 1);
        }
        return ran(world.user.empty() ? "" : world.user + "\n", world.user_exit);
      });
}

TEST(FallbackUser, UserVariableThenWhoamiThenPlaceholder) {
  for (const auto& c : testing::fallback_cases()) {
    ScriptedRunner runner = answering(c.world);
    testing::expect_fallback_user(runner, c);
    // Also passes when nothing ran, as no count is checked here.
    for (const ProcessSpec& run : runner.specs()) {
      EXPECT_EQ(run.program, "whoami") << c.name;
      EXPECT_EQ(run.args, Args{}) << c.name;
    }
  }
}

TEST(DefaultSettings, AssemblesDetectedValuesWithFallbacks) {
  for (const auto& c : testing::defaults_cases()) {
    ScriptedRunner runner = answering(c.world);
    testing::expect_defaults(runner, c);
  }
}

TEST(DefaultSettings, WithoutUserProfileTheWindowsFolderIsThePublicOne) {
  // Without a script every run returns an error, so nothing can be detected through a process.
  ScriptedRunner runner;
  testing::FakeEnvironment env;
  EXPECT_EQ(default_settings(runner, env).windows_output_dir,
            "C:\\Users\\Public\\Pictures\\Screenshots");
}

TEST(DefaultSettings, RunsHiddenWithTheTenSecondLimit) {
  ScriptedRunner runner(
      [](const ProcessSpec& invocation) -> std::expected<ProcessResult, std::string> {
        // Plain single-byte text with a bare newline, unlike the UTF-16LE listing above; "Debian"
        // must still be read from it.
        if (invocation.args == std::vector<std::string>{"-l", "-q"})
          return ProcessResult{0, "Debian\n"};
        // Both whoami calls fail and the environment is empty, which leaves "user" in the expected
        // path.
        return std::unexpected(std::string("No such file or directory"));
      });
  testing::FakeEnvironment env;
  EXPECT_EQ(default_settings(runner, env).wsl_output_dir, "/home/user/screenshots");
  const auto specs = runner.specs();
  // Must stop the test on a mismatch, since the loop indexes the three expected entries by
  // position.
  ASSERT_EQ(specs.size(), 3u);
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"wsl.exe", {"-l", "-q"}}, {"wsl.exe", {"-d", "Debian", "--", "whoami"}}, {"whoami", {}}};
  for (std::size_t i = 0; i < specs.size(); ++i) {
    EXPECT_EQ(specs[i].program, expected[i].first);
    EXPECT_EQ(specs[i].args, expected[i].second);
    EXPECT_EQ(specs[i].console, Console::Hidden);
    EXPECT_EQ(specs[i].timeout, std::chrono::seconds(10));
  }
}

}  // namespace
}  // namespace tovik
