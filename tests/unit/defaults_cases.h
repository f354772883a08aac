// The default record's cases, run over each way of starting wsl.exe and whoami: the core's
// tests answer from the case's description, the posix tests run the fake wsl.exe and
// whoami scripts (tests/fakes) set up from it, so one table states what both must do.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/settings/defaults.h"
#include "core/settings/settings.h"
#include "fakes.h"

namespace tovik::testing {

// What wsl.exe and the Windows whoami do in a case.
struct WslWorld {
  /// What `wsl.exe -l -q` lists; absent: every run of wsl.exe ends with code 1, silent.
  std::optional<std::vector<std::string>> listed = std::vector<std::string>{};
  /// The user whoami names (a line) inside a listed distribution, or inside any when none
  /// is listed, and its exit code; another distribution is unknown (code 1).
  std::string user;
  int user_exit = 0;
  /// What the Windows whoami prints, and its exit code.
  std::string windows_whoami;
  int windows_whoami_exit = 0;
  /// Neither wsl.exe nor whoami can be started.
  bool missing = false;
};

struct FallbackCase {
  const char* name;
  std::optional<std::string> user_variable;
  WslWorld world;
  std::string expected;
};

inline std::vector<FallbackCase> fallback_cases() {
  return {
      {"variable", "bob", {.windows_whoami = "laptop\\other"}, "bob"},
      {"variable cleaned", "bob\r\n", {}, "bob"},
      {"blank variable falls through", " \r\n", {.windows_whoami = "laptop\\bob\r\n"}, "bob"},
      // The account name, not the computer or domain before it, is the Linux user.
      {"whoami account name", std::nullopt, {.windows_whoami = "laptop\\bob"}, "bob"},
      {"whoami of a nested domain",
       std::nullopt,
       {.windows_whoami = "CORP\\eu\\ carol \r\n"},
       "carol"},
      {"whoami without an account name", std::nullopt, {.windows_whoami = "laptop\\"}, "user"},
      {"whoami output with two words", std::nullopt, {.windows_whoami = "a b\n"}, "a b"},
      {"whoami failing",
       std::nullopt,
       {.windows_whoami = "laptop\\bob", .windows_whoami_exit = 1},
       "user"},
      {"whoami silent", std::nullopt, {}, "user"},
      {"whoami invalid utf-8", std::nullopt, {.windows_whoami = "x\xff"}, "x\ufffd"},
      {"whoami missing", std::nullopt, {.windows_whoami = "bob", .missing = true}, "user"},
  };
}

struct DefaultsCase {
  const char* name;
  WslWorld world;
  std::optional<std::string> user_variable;
  std::string distro;
  std::string output_dir;
};

inline std::vector<DefaultsCase> defaults_cases() {
  return {
      {"detected",
       {.listed = std::vector<std::string>{"Debian", "Ubuntu"}, .user = "alice"},
       "bob",
       "Debian",
       "/home/alice/screenshots"},
      {"no distribution listed",
       {.user = "alice"},
       std::nullopt,
       "Ubuntu-22.04",
       "/home/alice/screenshots"},
      {"whoami in distribution fails",
       {.listed = std::vector<std::string>{"Debian"}, .user = "alice", .user_exit = 1},
       "bob",
       "Debian",
       "/home/bob/screenshots"},
      {"windows whoami",
       {.listed = std::nullopt, .windows_whoami = "laptop\\bob\r\n"},
       std::nullopt,
       "Ubuntu-22.04",
       "/home/bob/screenshots"},
      {"everything fails",
       {.listed = std::nullopt, .windows_whoami_exit = 1},
       std::nullopt,
       "Ubuntu-22.04",
       "/home/user/screenshots"},
      {"wsl missing: the user variable",
       {.missing = true},
       "dave",
       "Ubuntu-22.04",
       "/home/dave/screenshots"},
  };
}

// The record a case makes for a Windows user whose profile is C:\Users\alice.
inline AppSettings expected_defaults(const DefaultsCase& c) {
  return AppSettings{.hotkey = "ALT+S",
                     .wsl_distro = c.distro,
                     .wsl_output_dir = c.output_dir,
                     .insertion_mode = InsertionMode::Paste,
                     .storage_mode = StorageMode::Wsl,
                     .windows_output_dir = "C:\\Users\\alice\\Pictures\\Screenshots"};
}

// What `runner`, set up as the case's world, makes of the user's name.
inline void expect_fallback_user(ProcessRunner& runner, const FallbackCase& c) {
  FakeEnvironment env;
  if (c.user_variable) env.vars["USER"] = *c.user_variable;
  EXPECT_EQ(fallback_user(runner, env), c.expected) << c.name;
}

// What `runner`, set up as the case's world, makes of the defaults.
inline void expect_defaults(ProcessRunner& runner, const DefaultsCase& c) {
  FakeEnvironment env;
  env.vars["USERPROFILE"] = "C:\\Users\\alice";
  if (c.user_variable) env.vars["USER"] = *c.user_variable;
  const AppSettings got = default_settings(runner, env);
  EXPECT_EQ(got, expected_defaults(c)) << c.name;
  EXPECT_EQ(validate_settings(got), std::nullopt) << c.name;
}

}  // namespace tovik::testing
