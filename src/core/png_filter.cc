#include "core/png_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tovik {
namespace {

constexpr std::size_t kBpp = 4;  // bytes per RGBA pixel

// The kernels below are kept plain (no early exits, no state carried between
// iterations but the sum) so that the compiler turns them into SSE2 code on the
// baseline x86-64 target: encoding filters read raw bytes only, never their own
// output, so every byte of a row is independent.
//
// They sum into 32 bits, which vectorises well; a block of this many bytes
// cannot overflow that sum (128 per byte at most).
constexpr std::size_t kBlock = std::size_t{1} << 24;

// |(int8_t)v| without leaving 8-bit lanes.
inline std::uint8_t magnitude(std::uint8_t v) {
  return std::min<std::uint8_t>(v, static_cast<std::uint8_t>(-v));
}

// floor((a + b) / 2) without widening: the shared bits plus half the differing ones.
inline std::uint8_t average(std::uint8_t a, std::uint8_t b) {
  return static_cast<std::uint8_t>((a & b) + ((a ^ b) >> 1));
}

inline std::uint8_t paeth(std::int16_t a, std::int16_t b, std::int16_t c) {
  const auto pa = static_cast<std::int16_t>(std::abs(b - c));
  const auto pb = static_cast<std::int16_t>(std::abs(a - c));
  const auto pc = static_cast<std::int16_t>(std::abs(a + b - c - c));
  const std::int16_t b_or_c = pb <= pc ? b : c;
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : b_or_c);
}

struct Rows {
  const std::uint8_t* prev;
  const std::uint8_t* cur;
  std::uint8_t* out;
};

std::uint32_t none_kernel(Rows r, std::size_t begin, std::size_t end) {
  std::uint32_t sum = 0;
  for (std::size_t i = begin; i < end; ++i) sum += magnitude(r.cur[i]);
  return sum;
}

std::uint32_t sub_kernel(Rows r, std::size_t begin, std::size_t end) {
  std::uint32_t sum = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const std::uint8_t v = r.cur[i] - r.cur[i - kBpp];
    r.out[i] = v;
    sum += magnitude(v);
  }
  return sum;
}

std::uint32_t up_kernel(Rows r, std::size_t begin, std::size_t end) {
  std::uint32_t sum = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const std::uint8_t v = r.cur[i] - r.prev[i];
    r.out[i] = v;
    sum += magnitude(v);
  }
  return sum;
}

std::uint32_t average_kernel(Rows r, std::size_t begin, std::size_t end) {
  std::uint32_t sum = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const std::uint8_t v = r.cur[i] - average(r.cur[i - kBpp], r.prev[i]);
    r.out[i] = v;
    sum += magnitude(v);
  }
  return sum;
}

std::uint32_t paeth_kernel(Rows r, std::size_t begin, std::size_t end) {
  std::uint32_t sum = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const std::uint8_t v = r.cur[i] - paeth(r.cur[i - kBpp], r.prev[i], r.prev[i - kBpp]);
    r.out[i] = v;
    sum += magnitude(v);
  }
  return sum;
}

// The first pixel has no left neighbour (a = c = 0): Sub and None agree there,
// Average predicts b / 2 and Paeth predicts b.
void first_pixel(PngFilter filter, Rows r, std::size_t n) {
  for (std::size_t i = 0; i < std::min(kBpp, n); ++i) {
    switch (filter) {
      case PngFilter::None:
      case PngFilter::Sub:
        r.out[i] = r.cur[i];
        break;
      case PngFilter::Up:
      case PngFilter::Paeth:
        r.out[i] = r.cur[i] - r.prev[i];
        break;
      case PngFilter::Average:
        r.out[i] = r.cur[i] - (r.prev[i] >> 1);
        break;
    }
  }
}

// Filters the row and returns the heuristic's cost of the result.
std::uint64_t run_filter(PngFilter filter, Rows r, std::size_t n) {
  using Kernel = std::uint32_t (*)(Rows, std::size_t, std::size_t);
  Kernel kernel = none_kernel;
  switch (filter) {
    case PngFilter::None:
      return 0;  // never written: the row itself is the output
    case PngFilter::Sub:
      kernel = sub_kernel;
      break;
    case PngFilter::Up:
      kernel = up_kernel;
      break;
    case PngFilter::Average:
      kernel = average_kernel;
      break;
    case PngFilter::Paeth:
      kernel = paeth_kernel;
      break;
  }
  first_pixel(filter, r, n);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < std::min(kBpp, n); ++i) total += magnitude(r.out[i]);
  for (std::size_t b = kBpp; b < n; b += std::min(kBlock, n - b)) {
    total += kernel(r, b, b + std::min(kBlock, n - b));
  }
  return total;
}

std::uint64_t cost_of_none(const std::uint8_t* cur, std::size_t n) {
  std::uint64_t total = 0;
  for (std::size_t b = 0; b < n; b += std::min(kBlock, n - b)) {
    total += none_kernel({nullptr, cur, nullptr}, b, b + std::min(kBlock, n - b));
  }
  return total;
}

}  // namespace

PngRowFilter::PngRowFilter(std::size_t row_bytes) : row_bytes_(row_bytes), zero_row_(row_bytes) {
  for (auto& c : candidates_) c.resize(row_bytes);
}

PngFilter PngRowFilter::filter_row(const std::uint8_t* prev, const std::uint8_t* cur,
                                   std::uint8_t* out) {
  if (prev == nullptr) prev = zero_row_.data();
  const std::size_t n = row_bytes_;
  std::uint64_t costs[5] = {cost_of_none(cur, n)};
  for (int f = 1; f < 5; ++f) {
    costs[f] = run_filter(static_cast<PngFilter>(f), {prev, cur, candidates_[f - 1].data()}, n);
  }
  // Ties go to the lower filter number, which is also the cheaper one to decode.
  const auto best = static_cast<std::size_t>(std::min_element(costs, costs + 5) - costs);
  out[0] = static_cast<std::uint8_t>(best);
  std::memcpy(out + 1, best == 0 ? cur : candidates_[best - 1].data(), n);
  return static_cast<PngFilter>(best);
}

void PngRowFilter::apply(PngFilter filter, const std::uint8_t* prev, const std::uint8_t* cur,
                         std::uint8_t* out) const {
  if (prev == nullptr) prev = zero_row_.data();
  out[0] = static_cast<std::uint8_t>(filter);
  if (filter == PngFilter::None) {
    std::memcpy(out + 1, cur, row_bytes_);
  } else {
    run_filter(filter, {prev, cur, out + 1}, row_bytes_);
  }
}

}  // namespace tovik
