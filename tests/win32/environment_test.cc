/*
 * Checks Win32Environment against the running system: variables read back as UTF-8, the settings
 * folder, and the local clock. The ScopedEnv guards prepare variables before the reads, and the
 * folder and time are compared with values obtained another way, from APPDATA and from the C
 * runtime.
 */
#include "platform/win32/environment.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <ctime>

#include "platform/win32/wide.h"
#include "wine_support.h"

namespace tovik::win32 {
namespace {

using testing::ScopedEnv;

TEST(Environment, VariablesAsUnicodeTextAbsentWhenUnsetOrNotUnicode) {
  Win32Environment env;
  // The 300 letters push the value past MAX_PATH (260), so a short fixed buffer would cut it.
  const ScopedEnv set(L"TOVIK_TEST_VALUE", L"Grüße 日本 " + std::wstring(300, L'x'));
  const ScopedEnv empty(L"TOVIK_TEST_EMPTY", L"");
  const ScopedEnv unset(L"TOVIK_TEST_UNSET", std::nullopt);
  // 0xD800 is a high surrogate followed by a plain letter, so the text has no UTF-8 form.
  const ScopedEnv broken(L"TOVIK_TEST_BROKEN", std::wstring(L"a") + wchar_t(0xD800) + L"b");

  EXPECT_EQ(env.get("TOVIK_TEST_VALUE"), "Grüße 日本 " + std::string(300, 'x'));
  EXPECT_EQ(env.get("TOVIK_TEST_EMPTY"), "");
  EXPECT_EQ(env.get("TOVIK_TEST_UNSET"), std::nullopt);
  EXPECT_EQ(env.get("TOVIK_TEST_BROKEN"), std::nullopt) << "an unpaired surrogate";
}

TEST(Environment, ConfigFolderIsTheRoamingAppDataFolderOfTheApplication) {
  Win32Environment env;
  auto folder = env.config_dir();
  ASSERT_TRUE(folder) << folder.error();
  // APPDATA names the same known folder; the system sets it for every session.
  auto appdata = env.get("APPDATA");
  ASSERT_TRUE(appdata);
  EXPECT_EQ(*folder, *appdata + "\\com.orvanstead.tovik");
}

TEST(Environment, LocalTimeAgreesWithTheCRuntime) {
  Win32Environment env;
  const std::time_t before = std::time(nullptr);
  const LocalTime now = env.local_now();
  const std::time_t after = std::time(nullptr);
  std::tm local{};
  ::localtime_s(&local, &before);
  std::tm later{};
  ::localtime_s(&later, &after);
  EXPECT_EQ(now.year, local.tm_year + 1900);
  EXPECT_EQ(now.month, local.tm_mon + 1);
  EXPECT_EQ(now.day, local.tm_mday);
  EXPECT_EQ(now.hour, local.tm_hour);
  // The minute may turn between the two clock reads, so either one is accepted.
  EXPECT_TRUE(now.minute == local.tm_min || now.minute == later.tm_min);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LE(now.millisecond, 999);
}

}  // namespace
}  // namespace tovik::win32
