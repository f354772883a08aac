// A symbolic link's reparse data comes from the file system, where anyone who can
// make a link in the output folder decides it. Any bytes must give a target or
// nothing, never a read past the data; a target is never empty, and a relative one
// starts with the link's folder.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "platform/win32/link_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  constexpr std::u16string_view kLink = u"\\\\wsl$\\Ubuntu\\home\\alice\\shots\\link";
  constexpr std::u16string_view kFolder = u"\\\\wsl$\\Ubuntu\\home\\alice\\shots\\";
  const auto target = tovik::win32::symbolic_link_target(bytes, kLink);
  if (!target) return 0;
  if (target->empty()) std::abort();
  const bool relative = size >= 20 && (bytes[16] & 1) != 0;
  if (relative && !target->starts_with(kFolder)) std::abort();
  // A link without a folder in its path gets its target as written.
  const auto bare = tovik::win32::symbolic_link_target(bytes, u"link");
  if (!bare || !target->ends_with(*bare)) std::abort();
  return 0;
}
