/*
 * Compares extended_length_path's result with a table of literal pairs, one for each kind of path
 * prefix.
 */
#include "platform/win32/long_path.h"

#include <gtest/gtest.h>

namespace tovik::win32 {
namespace {

TEST(LongPath, DrivePathsAndSharesGetTheirExtendedForm) {
  struct Case {
    std::wstring full, extended;
  };
  const std::vector<Case> cases = {
      {LR"(C:\Users\me\shots)", LR"(\\?\C:\Users\me\shots)"},
      {LR"(\\wsl$\Ubuntu\home\me)", LR"(\\?\UNC\wsl$\Ubuntu\home\me)"},
      {LR"(\\server\share)", LR"(\\?\UNC\server\share)"},
      {LR"(\\?\C:\already)", LR"(\\?\C:\already)"},
      {LR"(\\?\UNC\server\share\x)", LR"(\\?\UNC\server\share\x)"},
      {LR"(\\.\pipe\name)", LR"(\\.\pipe\name)"},
  };
  for (const Case& c : cases) EXPECT_EQ(extended_length_path(c.full), c.extended);
}

}  // namespace
}  // namespace tovik::win32
