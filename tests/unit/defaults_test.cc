#include "core/defaults.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "core/wsl.h"
#include "fakes.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using testing::ran;
using testing::ScriptedRunner;
using testing::utf16le;
using Args = std::vector<std::string>;

struct FallbackCase {
  const char* name;
  std::optional<std::string> user_variable;
  std::expected<ProcessResult, std::string> whoami;
  std::string expected;
};

TEST(FallbackUser, UserVariableThenWhoamiThenPlaceholder) {
  const std::vector<FallbackCase> cases = {
      {"variable", "bob", ran("laptop\\other"), "bob"},
      {"variable cleaned", "bob\r\n", ran(""), "bob"},
      {"blank variable falls through", " \r\n", ran("laptop\\bob\r\n"), "bob"},
      // The account name, not the computer or domain before it, is the Linux user.
      {"whoami account name", std::nullopt, ran("laptop\\bob"), "bob"},
      {"whoami of a nested domain", std::nullopt, ran("CORP\\eu\\ carol \r\n"), "carol"},
      {"whoami without an account name", std::nullopt, ran("laptop\\"), "user"},
      {"whoami output with two words", std::nullopt, ran("a b\n"), "a b"},
      {"whoami failing", std::nullopt, ran("laptop\\bob", 1), "user"},
      {"whoami silent", std::nullopt, ran(""), "user"},
      {"whoami invalid utf-8", std::nullopt, ran("x\xff"), "x\ufffd"},
      {"whoami missing", std::nullopt, std::unexpected(std::string("No such file or directory")),
       "user"},
  };
  for (const auto& c : cases) {
    ScriptedRunner runner([&](const ProcessSpec& invocation) {
      EXPECT_EQ(invocation.program, "whoami") << c.name;
      EXPECT_EQ(invocation.args, Args{}) << c.name;
      return c.whoami;
    });
    testing::FakeEnvironment env;
    if (c.user_variable) env.vars["USER"] = *c.user_variable;
    EXPECT_EQ(fallback_user(runner, env), c.expected) << c.name;
  }
}

// What wsl.exe and whoami answer, by the arguments they get.
using Answers = std::map<Args, std::expected<ProcessResult, std::string>>;

struct DefaultsCase {
  const char* name;
  Answers answers;  ///< a run not listed fails to start
  std::optional<std::string> user_variable;
  std::string distro;
  std::string output_dir;
};

TEST(DefaultSettings, AssemblesDetectedValuesWithFallbacks) {
  const Args list{"-l", "-q"};
  const auto whoami_in = [](const char* distro) { return Args{"-d", distro, "--", "whoami"}; };
  const std::vector<DefaultsCase> cases = {
      {"detected",
       {{list, ran(utf16le("Debian\r\nUbuntu\r\n"))}, {whoami_in("Debian"), ran("alice\n")}},
       "bob",
       "Debian",
       "/home/alice/screenshots"},
      {"no distribution listed",
       {{list, ran("")}, {whoami_in("Ubuntu-22.04"), ran("alice\n")}},
       std::nullopt,
       "Ubuntu-22.04",
       "/home/alice/screenshots"},
      {"whoami in distribution fails",
       {{list, ran(utf16le("Debian\r\n"))}, {whoami_in("Debian"), ran("alice\n", 1)}},
       "bob",
       "Debian",
       "/home/bob/screenshots"},
      {"windows whoami",
       {{list, ran("", 1)}, {whoami_in("Ubuntu-22.04"), ran("", 1)}, {{}, ran("laptop\\bob\r\n")}},
       std::nullopt,
       "Ubuntu-22.04",
       "/home/bob/screenshots"},
      {"everything fails",
       {{list, ran("", 1)}, {whoami_in("Ubuntu-22.04"), ran("", 1)}, {{}, ran("", 1)}},
       std::nullopt,
       "Ubuntu-22.04",
       "/home/user/screenshots"},
      {"wsl missing: the user variable", {}, "dave", "Ubuntu-22.04", "/home/dave/screenshots"},
  };
  for (const auto& c : cases) {
    ScriptedRunner runner(
        [&](const ProcessSpec& invocation) -> std::expected<ProcessResult, std::string> {
          auto answer = c.answers.find(invocation.args);
          if (answer == c.answers.end())
            return std::unexpected(std::string("No such file or directory"));
          return answer->second;
        });
    testing::FakeEnvironment env;
    env.vars["USERPROFILE"] = "C:\\Users\\alice";
    if (c.user_variable) env.vars["USER"] = *c.user_variable;
    const AppSettings expected{.hotkey = "ALT+S",
                               .wsl_distro = c.distro,
                               .wsl_output_dir = c.output_dir,
                               .insertion_mode = InsertionMode::Paste,
                               .storage_mode = StorageMode::Wsl,
                               .windows_output_dir = "C:\\Users\\alice\\Pictures\\Screenshots"};
    const AppSettings got = default_settings(runner, env);
    EXPECT_EQ(got, expected) << c.name;
    EXPECT_EQ(validate_settings(got), std::nullopt) << c.name;
  }
}

TEST(DefaultSettings, WithoutUserProfileTheWindowsFolderIsThePublicOne) {
  ScriptedRunner runner;
  testing::FakeEnvironment env;
  EXPECT_EQ(default_settings(runner, env).windows_output_dir,
            "C:\\Users\\Public\\Pictures\\Screenshots");
}

TEST(DefaultSettings, RunsHiddenWithTheTenSecondLimit) {
  ScriptedRunner runner(
      [](const ProcessSpec& invocation) -> std::expected<ProcessResult, std::string> {
        if (invocation.args == std::vector<std::string>{"-l", "-q"})
          return ProcessResult{0, "Debian\n"};
        return std::unexpected(std::string("No such file or directory"));
      });
  testing::FakeEnvironment env;
  EXPECT_EQ(default_settings(runner, env).wsl_output_dir, "/home/user/screenshots");
  const auto specs = runner.specs();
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
