// Reading a symbolic link's reparse data (what FSCTL_GET_REPARSE_POINT returns), with
// no Windows header: tested on every platform with data built by hand.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovik::win32 {

/// The path a symbolic link at `link_path` points to, from its reparse data: the print
/// name, else the substitute name without its "\??\" prefix; a relative target is
/// joined to the link's folder. Nothing for data of another kind (a junction, a cloud
/// file) or data cut short.
std::optional<std::u16string> symbolic_link_target(std::span<const std::uint8_t> data,
                                                   std::u16string_view link_path);

}  // namespace tovik::win32
