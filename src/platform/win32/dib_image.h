// Device-independent bitmaps as the clipboard holds them (CF_DIB, CF_DIBV5): a
// BITMAPINFOHEADER or one of its later versions, then the colour masks or table, then
// the rows. Pure bytes to pixels, without a Windows header, so it is tested everywhere.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "core/base/services.h"

namespace tovik::win32 {

/// Decodes 24-bit BI_RGB and 32-bit BI_RGB / BI_BITFIELDS bitmaps, bottom-up (positive
/// height) or top-down (negative height), into RGBA, top row first. A 32-bit bitmap
/// whose alpha is zero everywhere is opaque (most programs leave that byte unset).
/// Every size is checked against the data before it is read; the error says what
/// does not fit.
std::expected<RgbaImage, std::string> decode_dib(std::span<const std::uint8_t> dib);

}  // namespace tovik::win32
