// Undoing PNG's row filters (None, Sub, Up, Average, Paeth) for 8-bit RGB and RGBA.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace tovik::png {

/// Unfilters `height` rows of `1 + width * channels` bytes each (the filter type
/// first) into `width * 4` bytes per row of `rgba`, alpha 255 when `channels` is 3.
/// `channels` is 3 or 4. With `vector`, SSE2 does the work where the processor
/// architecture has it. Fails on a filter type above 4.
/// The rows may be unfiltered in place: `filtered` may lie in `rgba`'s own buffer, as
/// far from its start as `width * height * 4` exceeds the filtered rows' size (none
/// for RGBA); they are overwritten only once read.
std::expected<void, std::string> unfilter_to_rgba(const std::uint8_t* filtered, std::uint32_t width,
                                                  std::uint32_t height, int channels,
                                                  std::uint8_t* rgba, bool vector);

}  // namespace tovik::png
