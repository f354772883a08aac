// Adaptive per-row filtering for 8-bit RGBA PNG rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "simd.h"

namespace tovik::png {

/// The five PNG filter types, by their wire value.
enum class PngFilter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

/// Filters successive rows of one image. Each row gets the filter whose output
/// has the smallest sum of absolute values (bytes read as signed), the
/// heuristic libpng uses by default; rows longer than kSampledRowBytes are
/// judged on a quarter of their bytes (every fourth group of 32, from the
/// second pixel on), which picks the same filter almost always at a third of
/// the cost.
class PngRowFilter {
 public:
  static constexpr std::size_t kSampledRowBytes = 1024;

  explicit PngRowFilter(std::size_t row_bytes, Simd simd = Simd::Auto);

  /// Writes the filter byte and the filtered row to `out` (1 + row_bytes bytes).
  /// `prev` is the raw row above, or nullptr for the first row of the image.
  PngFilter filter_row(const std::uint8_t* prev, const std::uint8_t* cur, std::uint8_t* out) const;

  /// Writes the filter byte and `cur` filtered with the given filter.
  void apply(PngFilter filter, const std::uint8_t* prev, const std::uint8_t* cur,
             std::uint8_t* out) const;

 private:
  using Costs = std::array<std::uint64_t, 5>;  // per filter type: sum of |signed byte|

  Costs costs(const std::uint8_t* prev, const std::uint8_t* cur) const;

  std::size_t row_bytes_;
  Simd simd_;
  std::vector<std::uint8_t> zero_row_;
};

}  // namespace tovik::png
