// The clipboard's PNG pictures, decoded so that only a complete picture counts.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/services.h"

namespace tovik::gtk {

/// Decodes PNG bytes to RGBA, top row first. Fails (with libpng's reason) unless
/// every row decodes: truncated data, a stream that ends early, and a failed CRC or
/// zlib check are failures, never a picture with made-up rows.
std::expected<RgbaImage, std::string> decode_complete_png(std::string_view bytes);

}  // namespace tovik::gtk
