#include "platform/win32/link_data.h"

namespace tovik::win32 {
namespace {

// The layout of a symbolic link's reparse data, little-endian: tag (4), data length (2),
// reserved (2), substitute name offset and length, print name offset and length (2
// each), flags (4), then the names; offsets and lengths in bytes, from the names.
constexpr std::uint32_t kSymbolicLinkTag = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK
constexpr std::uint32_t kRelative = 1;                  // SYMLINK_FLAG_RELATIVE
constexpr std::size_t kNames = 20;

std::uint32_t read_le(std::span<const std::uint8_t> data, std::size_t at, std::size_t bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) value |= std::uint32_t{data[at + i]} << (8 * i);
  return value;
}

std::optional<std::u16string> name_at(std::span<const std::uint8_t> data, std::size_t offset,
                                      std::size_t length) {
  if (length % 2 != 0 || kNames + offset + length > data.size()) return std::nullopt;
  std::u16string name(length / 2, u'\0');
  for (std::size_t i = 0; i < name.size(); ++i) {
    name[i] = static_cast<char16_t>(read_le(data, kNames + offset + 2 * i, 2));
  }
  return name;
}

}  // namespace

std::optional<std::u16string> symbolic_link_target(std::span<const std::uint8_t> data,
                                                   std::u16string_view link_path) {
  if (data.size() < kNames || read_le(data, 0, 4) != kSymbolicLinkTag) return std::nullopt;
  auto target = name_at(data, read_le(data, 12, 2), read_le(data, 14, 2));
  if (!target) return std::nullopt;
  if (target->empty()) {
    target = name_at(data, read_le(data, 8, 2), read_le(data, 10, 2));
    if (!target) return std::nullopt;
    if (target->starts_with(u"\\??\\")) target->erase(0, 4);
  }
  if (target->empty()) return std::nullopt;
  if (read_le(data, 16, 4) & kRelative) {
    const std::size_t slash = link_path.find_last_of(u"\\/");
    const std::u16string_view folder =
        slash == std::u16string_view::npos ? std::u16string_view{} : link_path.substr(0, slash + 1);
    target->insert(0, folder);
  }
  return target;
}

}  // namespace tovik::win32
