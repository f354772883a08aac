// Adaptive per-row filtering for 8-bit RGBA PNG rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovik {

/// The five PNG filter types, by their wire value.
enum class PngFilter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

/// Which of the processor's vector instructions the row filter may use: Auto
/// takes the widest the processor has (AVX2, else SSE2 on x86-64). All give the
/// same bytes; the others exist to test each code path on any machine.
enum class Simd { Auto, Sse2Only, Off };

/// Filters successive rows of one image. Each row is filtered with all five
/// filters and the one whose output has the smallest sum of absolute values
/// (bytes read as signed) wins, the heuristic libpng uses by default.
class PngRowFilter {
 public:
  explicit PngRowFilter(std::size_t row_bytes, Simd simd = Simd::Auto);

  /// Writes the filter byte and the filtered row to `out` (1 + row_bytes bytes).
  /// `prev` is the raw row above, or nullptr for the first row of the image.
  PngFilter filter_row(const std::uint8_t* prev, const std::uint8_t* cur, std::uint8_t* out);

  /// Writes the filter byte and `cur` filtered with the given filter.
  void apply(PngFilter filter, const std::uint8_t* prev, const std::uint8_t* cur,
             std::uint8_t* out);

 private:
  using Costs = std::array<std::uint64_t, 5>;  // per filter type: sum of |signed byte|

  // Runs all four filters over the row: Paeth's output into `paeth_out`, the
  // others into candidates_.
  Costs filter_all(const std::uint8_t* prev, const std::uint8_t* cur, std::uint8_t* paeth_out);
  void write(PngFilter filter, const std::uint8_t* cur, std::uint8_t* out) const;

  std::size_t row_bytes_;
  Simd simd_;
  std::vector<std::uint8_t> zero_row_;
  std::array<std::vector<std::uint8_t>, 3> candidates_;  // Sub, Up, Average
};

}  // namespace tovik
