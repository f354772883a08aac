// The clipboard's "PNG" format, decoded by the program's own PNG decoder. Pure bytes
// to pixels, without a Windows header, so it is tested everywhere.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "core/base/services.h"

namespace tovik::win32 {

/// Pictures larger than this many RGBA bytes (16384 x 16384 pixels) are refused: no
/// screen clip comes near it, and a header that claims more must not make us allocate it.
inline constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{1} << 30;

/// Decodes a whole PNG file, any colour type and bit depth, to 8-bit RGBA, top row
/// first. A file that is truncated or corrupt anywhere up to IEND (a bad CRC, a short
/// image stream) is refused with the decoder's description; no partial picture comes back.
std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> png);

}  // namespace tovik::win32
