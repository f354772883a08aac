// A cheap fingerprint of a clipboard picture, so that each poll of the clipboard can
// tell the picture that was there before from a new one without comparing every
// pixel; SipHash, the keyed hash it is made with.
#pragma once

#include <cstdint>
#include <span>

#include "base/services.h"

namespace tovik {

/// SipHash-1-3 (keys 0) of the dimensions, the byte count and at most the first
/// 4096 pixel bytes: cheap per poll whatever the picture's size.
std::uint64_t image_fingerprint(const ClipboardImage& image);

/// SipHash with `c` compression and `d` finalisation rounds over `data`.
std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::span<const std::uint8_t> data);

}  // namespace tovik
