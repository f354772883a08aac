// Procedural photographs for the screenshot corpus: landscapes with sky,
// clouds, ridges, fields, trees, water, a vignette and sensor grain. What
// matters to a PNG encoder is that, like a real photograph, no two
// neighbouring pixels are quite equal and nothing repeats.
#pragma once

#include <cstdint>
#include <vector>

namespace tovik::corpus {

/// Pixels of a `width` x `height` landscape as 0xAARRGGBB words (opaque), row by
/// row; `seed` picks the light, the palette and the terrain.
std::vector<std::uint32_t> photograph(int width, int height, std::uint32_t seed);

}  // namespace tovik::corpus
