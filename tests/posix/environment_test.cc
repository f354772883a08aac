/*
 * Checks POSIX variable lookup, the choice of settings folder and the split local time against the
 * real process environment and clock.
 */
#include "platform/posix/environment.h"

#include <gtest/gtest.h>
#include <time.h>

#include <ctime>

#include "posix_fixtures.h"

namespace tovik::posix {
namespace {

TEST(PosixEnvironment, VariablesConfigFolderAndClock) {
  testing::ScopedEnv scoped;
  PosixEnvironment env;
  scoped.set("TOVIK_TEST_VAR", "caf\xc3\xa9");
  EXPECT_EQ(env.get("TOVIK_TEST_VAR"), "caf\xc3\xa9");
  // The byte 0xFF never occurs in UTF-8, so the lookup answers as it does for an unset variable.
  scoped.set("TOVIK_TEST_VAR", "bad\xff");
  EXPECT_EQ(env.get("TOVIK_TEST_VAR"), std::nullopt);
  scoped.unset("TOVIK_TEST_VAR");
  EXPECT_EQ(env.get("TOVIK_TEST_VAR"), std::nullopt);

  scoped.set("HOME", "/home/tester");
  scoped.set("XDG_CONFIG_HOME", "/xdg");
  EXPECT_EQ(env.config_dir(), "/xdg/com.orvanstead.tovik");
  // A relative value is ignored, so the folder falls back to .config under HOME.
  scoped.set("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(env.config_dir(), "/home/tester/.config/com.orvanstead.tovik");
  scoped.unset("XDG_CONFIG_HOME");
  EXPECT_EQ(env.config_dir(), "/home/tester/.config/com.orvanstead.tovik");

  const std::time_t before = std::time(nullptr);
  const LocalTime now = env.local_now();
  std::tm expected{};
  ::localtime_r(&before, &expected);
  // localtime_r counts years from 1900 and months from 0.
  EXPECT_EQ(now.year, expected.tm_year + 1900);
  EXPECT_EQ(now.month, expected.tm_mon + 1);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LE(now.millisecond, 999);
}

}  // namespace
}  // namespace tovik::posix
