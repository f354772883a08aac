/*
 * Feeds symbolic_link_target hand-built reparse buffers together with the link's own path, and
 * compares the target it returns, or the absence of one. link_data lays a buffer out field by
 * field through put, lowest byte first. One table holds the well-formed, wrong-tag and truncated
 * cases.
 */
#include "platform/win32/link_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovik::win32 {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A symbolic link's reparse data as Windows returns it: the substitute name first,
// then the print name.
Bytes link_data(std::u16string substitute, std::u16string print, std::uint32_t flags,
                std::uint32_t tag = 0xA000000C) {
  Bytes out;
  const auto names = static_cast<std::uint32_t>(2 * (substitute.size() + print.size()));
  put(out, tag, 4);
  put(out, 12 + names, 2);
  put(out, 0, 2);
  put(out, 0, 2);
  put(out, static_cast<std::uint32_t>(2 * substitute.size()), 2);
  // The print name's offset equals the substitute name's byte length, since it follows directly.
  put(out, static_cast<std::uint32_t>(2 * substitute.size()), 2);
  put(out, static_cast<std::uint32_t>(2 * print.size()), 2);
  put(out, flags, 4);
  for (char16_t c : substitute + print) put(out, c, 2);
  return out;
}

TEST(SymbolicLinkTarget, ReadsWhereALinkPoints) {
  const std::u16string link = u"C:\\Users\\me\\AppData\\Roaming\\tovik\\settings.json";
  struct Case {
    const char* name;
    Bytes data;
    std::optional<std::u16string> target;
  };
  // Also the source of the truncated cases: dropping 6 bytes removes three characters of the print
  // name while the length fields still claim them.
  const Bytes absolute =
      link_data(u"\\??\\D:\\dotfiles\\settings.json", u"D:\\dotfiles\\settings.json", 0);
  const Case cases[] = {
      {"absolute", absolute, u"D:\\dotfiles\\settings.json"},
      {"relative to the link's folder",
       link_data(u"..\\..\\dotfiles\\settings.json", u"..\\..\\dotfiles\\settings.json", 1),
       u"C:\\Users\\me\\AppData\\Roaming\\tovik\\..\\..\\dotfiles\\settings.json"},
      {"no print name", link_data(u"\\??\\D:\\dotfiles\\settings.json", u"", 0),
       u"D:\\dotfiles\\settings.json"},
      {"a junction's data", link_data(u"\\??\\D:\\x", u"D:\\x", 0, 0xA0000003), std::nullopt},
      {"cut short", Bytes(absolute.begin(), absolute.end() - 6), std::nullopt},
      {"no names at all", link_data(u"", u"", 0), std::nullopt},
      {"shorter than its header", Bytes(absolute.begin(), absolute.begin() + 12), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(symbolic_link_target(c.data, link), c.target) << c.name;
  }
}

}  // namespace
}  // namespace tovik::win32
