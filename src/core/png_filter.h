// Adaptive per-row filtering for 8-bit RGBA PNG rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovik {

/// The five PNG filter types, by their wire value.
enum class PngFilter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

/// Filters successive rows of one image. Each row is filtered with all five
/// filters and the one whose output has the smallest sum of absolute values
/// (bytes read as signed) wins, the heuristic libpng uses by default.
class PngRowFilter {
 public:
  explicit PngRowFilter(std::size_t row_bytes);

  /// Writes the filter byte and the filtered row to `out` (1 + row_bytes bytes).
  /// `prev` is the raw row above, or nullptr for the first row of the image.
  PngFilter filter_row(const std::uint8_t* prev, const std::uint8_t* cur, std::uint8_t* out);

  /// Writes `row` filtered with one given filter, for tests and references.
  void apply(PngFilter filter, const std::uint8_t* prev, const std::uint8_t* cur,
             std::uint8_t* out) const;

 private:
  std::size_t row_bytes_;
  std::vector<std::uint8_t> zero_row_;
  std::array<std::vector<std::uint8_t>, 4> candidates_;  // Sub, Up, Average, Paeth
};

}  // namespace tovik
