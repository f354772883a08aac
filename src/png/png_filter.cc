#include "png_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(TOVIK_HAVE_AVX2)
#include <immintrin.h>
#endif

namespace tovik::png {
namespace {

constexpr std::size_t kBpp = 4;  // bytes per RGBA pixel
// The sample of a long row: groups of 32 bytes, one in every 128.
constexpr std::size_t kGroup = 32, kSampleStride = 128;

using Costs = std::array<std::uint64_t, 5>;  // per filter type: sum of |signed byte|

struct Rows {
  const std::uint8_t* prev;
  const std::uint8_t* cur;
};

// ---------------------------------------------------------------- portable code
//
// Encoding filters read raw bytes only, never their own output, so every byte
// of a row is independent; the functions below are the definition, used for the
// first pixel, the bytes left over by the vector loops, and where there are none.

// |(int8_t)v|
inline std::uint8_t magnitude(std::uint8_t v) {
  return std::min<std::uint8_t>(v, static_cast<std::uint8_t>(-v));
}

// floor((a + b) / 2) without widening: the shared bits plus half the differing ones.
inline std::uint8_t average(std::uint8_t a, std::uint8_t b) {
  return static_cast<std::uint8_t>((a & b) + ((a ^ b) >> 1));
}

inline std::uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - c - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Byte i of the row filtered with `filter`; a and c are 0 left of the first pixel.
inline std::uint8_t filtered_byte(PngFilter filter, Rows r, std::size_t i) {
  const std::uint8_t x = r.cur[i], b = r.prev[i];
  const std::uint8_t a = i >= kBpp ? r.cur[i - kBpp] : 0, c = i >= kBpp ? r.prev[i - kBpp] : 0;
  switch (filter) {
    case PngFilter::None:
      return x;
    case PngFilter::Sub:
      return x - a;
    case PngFilter::Up:
      return x - b;
    case PngFilter::Average:
      return x - average(a, b);
    case PngFilter::Paeth:
      return x - paeth(a, b, c);
  }
  return x;
}

void costs_portable(Rows r, std::size_t begin, std::size_t end, Costs& costs) {
  for (std::size_t i = begin; i < end; ++i) {
    for (int f = 0; f < 5; ++f)
      costs[f] += magnitude(filtered_byte(static_cast<PngFilter>(f), r, i));
  }
}

void apply_portable(PngFilter filter, Rows r, std::uint8_t* out, std::size_t begin,
                    std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) out[i] = filtered_byte(filter, r, i);
}

// ---------------------------------------------------------------- SSE2
//
// GCC 12 does not vectorise the portable loops (several outputs, Paeth's
// selects); SSE2, part of every x86-64 processor, does 16 bytes a step and
// finishes what the AVX2 loops leave (fewer than 32 bytes).
// Paeth stays in 8-bit lanes: pa = |b - c| and pb = |a - c| fit, and
// pc = |(b - c) + (a - c)| is pa + pb when both differences have the same sign
// (saturating at 255 keeps every comparison right), else |pa - pb|.
#if defined(__SSE2__)

inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i abs_diff(__m128i x, __m128i y) {
  return _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
}
// All ones where x <= y (unsigned).
inline __m128i less_equal(__m128i x, __m128i y) {
  return _mm_cmpeq_epi8(_mm_subs_epu8(x, y), _mm_setzero_si128());
}
inline __m128i select(__m128i mask, __m128i x, __m128i y) {
  return _mm_or_si128(_mm_and_si128(mask, x), _mm_andnot_si128(mask, y));
}
// _mm_avg_epu8 rounds up; the odd sums lose that extra one.
inline __m128i mean(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}
inline __m128i paeth(__m128i a, __m128i b, __m128i c) {
  const __m128i pa = abs_diff(b, c), pb = abs_diff(a, c);
  const __m128i same_sign = _mm_cmpeq_epi8(less_equal(c, b), less_equal(c, a));
  const __m128i pc = select(same_sign, _mm_adds_epu8(pa, pb), abs_diff(pa, pb));
  const __m128i b_or_c = select(less_equal(pb, pc), b, c);
  const __m128i use_a = _mm_and_si128(less_equal(pa, pb), less_equal(pa, pc));
  return select(use_a, a, b_or_c);
}
// Sum of |(int8_t)v| over the 16 bytes, in two 64-bit halves.
inline __m128i cost(__m128i v) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero);
}
std::uint64_t total(__m128i halves) {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(halves)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
}

// Groups of `group` bytes (a multiple of 16) at begin, begin + step, ...
// while they end by `end`; returns the end of the last group.
std::size_t costs_sse2(Rows r, std::size_t begin, std::size_t end, std::size_t group,
                       std::size_t step, Costs& costs) {
  __m128i sums[5] = {};
  std::size_t g = begin, stop = begin;
  for (; g + group <= end; g += step) {
    // A sample skips every other cache line of the row, which filtering reads next.
    if (step > 64) _mm_prefetch(reinterpret_cast<const char*>(r.cur + g + 64), _MM_HINT_T0);
    for (std::size_t i = stop = g; i < g + group; i += 16, stop = i) {
      const __m128i x = load(r.cur + i), a = load(r.cur + i - kBpp);
      const __m128i b = load(r.prev + i), c = load(r.prev + i - kBpp);
      sums[0] = _mm_add_epi64(sums[0], cost(x));
      sums[1] = _mm_add_epi64(sums[1], cost(_mm_sub_epi8(x, a)));
      sums[2] = _mm_add_epi64(sums[2], cost(_mm_sub_epi8(x, b)));
      sums[3] = _mm_add_epi64(sums[3], cost(_mm_sub_epi8(x, mean(a, b))));
      sums[4] = _mm_add_epi64(sums[4], cost(_mm_sub_epi8(x, paeth(a, b, c))));
    }
  }
  for (int f = 0; f < 5; ++f) costs[f] += total(sums[f]);
  return stop;
}

template <PngFilter F>
std::size_t apply_sse2(Rows r, std::uint8_t* out, std::size_t begin, std::size_t end) {
  std::size_t i = begin;
  for (; i + 16 <= end; i += 16) {
    const __m128i x = load(r.cur + i);
    __m128i predicted;
    if constexpr (F == PngFilter::Sub) predicted = load(r.cur + i - kBpp);
    if constexpr (F == PngFilter::Up) predicted = load(r.prev + i);
    if constexpr (F == PngFilter::Average)
      predicted = mean(load(r.cur + i - kBpp), load(r.prev + i));
    if constexpr (F == PngFilter::Paeth) {
      predicted = paeth(load(r.cur + i - kBpp), load(r.prev + i), load(r.prev + i - kBpp));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, predicted));
  }
  return i;
}

#endif

// ---------------------------------------------------------------- AVX2
//
// The same 32 bytes a step, about twice as fast again.
#if defined(TOVIK_HAVE_AVX2)

TOVIK_AVX2 inline __m256i load32(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
TOVIK_AVX2 inline __m256i abs_diff(__m256i x, __m256i y) {
  return _mm256_or_si256(_mm256_subs_epu8(x, y), _mm256_subs_epu8(y, x));
}
TOVIK_AVX2 inline __m256i less_equal(__m256i x, __m256i y) {
  return _mm256_cmpeq_epi8(_mm256_subs_epu8(x, y), _mm256_setzero_si256());
}
TOVIK_AVX2 inline __m256i select(__m256i mask, __m256i x, __m256i y) {
  return _mm256_blendv_epi8(y, x, mask);
}
TOVIK_AVX2 inline __m256i mean(__m256i a, __m256i b) {
  return _mm256_sub_epi8(_mm256_avg_epu8(a, b),
                         _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}
TOVIK_AVX2 inline __m256i paeth(__m256i a, __m256i b, __m256i c) {
  const __m256i pa = abs_diff(b, c), pb = abs_diff(a, c);
  const __m256i same_sign = _mm256_cmpeq_epi8(less_equal(c, b), less_equal(c, a));
  const __m256i pc = select(same_sign, _mm256_adds_epu8(pa, pb), abs_diff(pa, pb));
  const __m256i b_or_c = select(less_equal(pb, pc), b, c);
  const __m256i use_a = _mm256_and_si256(less_equal(pa, pb), less_equal(pa, pc));
  return select(use_a, a, b_or_c);
}
TOVIK_AVX2 inline __m256i cost(__m256i v) {
  const __m256i zero = _mm256_setzero_si256();
  return _mm256_sad_epu8(_mm256_min_epu8(v, _mm256_sub_epi8(zero, v)), zero);
}
TOVIK_AVX2 std::uint64_t total(__m256i quarters) {
  return total(
      _mm_add_epi64(_mm256_castsi256_si128(quarters), _mm256_extracti128_si256(quarters, 1)));
}

// 32-byte groups at begin, begin + step, ... while they end by `end`;
// returns the end of the last group.
TOVIK_AVX2 std::size_t costs_avx2(Rows r, std::size_t begin, std::size_t end, std::size_t step,
                                  Costs& costs) {
  __m256i sums[5] = {};
  std::size_t stop = begin;
  for (std::size_t i = begin; i + 32 <= end; i += step) {
    // A sample skips every other cache line of the row, which filtering reads next.
    if (step > 64) _mm_prefetch(reinterpret_cast<const char*>(r.cur + i + 64), _MM_HINT_T0);
    const __m256i x = load32(r.cur + i), a = load32(r.cur + i - kBpp);
    const __m256i b = load32(r.prev + i), c = load32(r.prev + i - kBpp);
    sums[0] = _mm256_add_epi64(sums[0], cost(x));
    sums[1] = _mm256_add_epi64(sums[1], cost(_mm256_sub_epi8(x, a)));
    sums[2] = _mm256_add_epi64(sums[2], cost(_mm256_sub_epi8(x, b)));
    sums[3] = _mm256_add_epi64(sums[3], cost(_mm256_sub_epi8(x, mean(a, b))));
    sums[4] = _mm256_add_epi64(sums[4], cost(_mm256_sub_epi8(x, paeth(a, b, c))));
    stop = i + 32;
  }
  for (int f = 0; f < 5; ++f) costs[f] += total(sums[f]);
  return stop;
}

template <PngFilter F>
TOVIK_AVX2 std::size_t apply_avx2(Rows r, std::uint8_t* out, std::size_t begin, std::size_t end) {
  std::size_t i = begin;
  for (; i + 32 <= end; i += 32) {
    const __m256i x = load32(r.cur + i);
    __m256i predicted;
    if constexpr (F == PngFilter::Sub) predicted = load32(r.cur + i - kBpp);
    if constexpr (F == PngFilter::Up) predicted = load32(r.prev + i);
    if constexpr (F == PngFilter::Average) {
      predicted = mean(load32(r.cur + i - kBpp), load32(r.prev + i));
    }
    if constexpr (F == PngFilter::Paeth) {
      predicted = paeth(load32(r.cur + i - kBpp), load32(r.prev + i), load32(r.prev + i - kBpp));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_sub_epi8(x, predicted));
  }
  return i;
}

#endif

// Filters whole vector widths from i on, with the widest code the processor
// and the caller allow; returns where it stopped.
std::size_t apply_vector(PngFilter f, Simd simd, Rows r, std::uint8_t* out, std::size_t i,
                         std::size_t end) {
#if defined(TOVIK_HAVE_AVX2)
  if (use_avx2(simd)) {
    switch (f) {
      case PngFilter::Sub:
        i = apply_avx2<PngFilter::Sub>(r, out, i, end);
        break;
      case PngFilter::Up:
        i = apply_avx2<PngFilter::Up>(r, out, i, end);
        break;
      case PngFilter::Average:
        i = apply_avx2<PngFilter::Average>(r, out, i, end);
        break;
      case PngFilter::Paeth:
        i = apply_avx2<PngFilter::Paeth>(r, out, i, end);
        break;
      case PngFilter::None:
        break;
    }
  }
#endif
#if defined(__SSE2__)
  if (simd != Simd::Off) {
    switch (f) {
      case PngFilter::Sub:
        i = apply_sse2<PngFilter::Sub>(r, out, i, end);
        break;
      case PngFilter::Up:
        i = apply_sse2<PngFilter::Up>(r, out, i, end);
        break;
      case PngFilter::Average:
        i = apply_sse2<PngFilter::Average>(r, out, i, end);
        break;
      case PngFilter::Paeth:
        i = apply_sse2<PngFilter::Paeth>(r, out, i, end);
        break;
      case PngFilter::None:
        break;
    }
  }
#endif
  (void)f, (void)simd, (void)r, (void)out, (void)end;
  return i;
}

}  // namespace

PngRowFilter::PngRowFilter(std::size_t row_bytes, Simd simd)
    : row_bytes_(row_bytes), simd_(simd), zero_row_(row_bytes) {}

PngRowFilter::Costs PngRowFilter::costs(const std::uint8_t* prev, const std::uint8_t* cur) const {
  const Rows r{prev == nullptr ? zero_row_.data() : prev, cur};
  const std::size_t n = row_bytes_;
  Costs costs{};
  if (n <= kSampledRowBytes) {  // the whole row, the vector loops from the second pixel on
    const std::size_t first = std::min(kBpp, n);
    costs_portable(r, 0, first, costs);
    std::size_t i = first;
#if defined(TOVIK_HAVE_AVX2)
    if (use_avx2(simd_)) i = costs_avx2(r, i, n, 32, costs);
#endif
#if defined(__SSE2__)
    if (simd_ != Simd::Off) i = costs_sse2(r, i, n, 16, 16, costs);
#endif
    costs_portable(r, i, n, costs);
    return costs;
  }
#if defined(TOVIK_HAVE_AVX2)
  if (use_avx2(simd_)) {
    costs_avx2(r, kBpp, n, kSampleStride, costs);
    return costs;
  }
#endif
#if defined(__SSE2__)
  if (simd_ != Simd::Off) {
    costs_sse2(r, kBpp, n, kGroup, kSampleStride, costs);
    return costs;
  }
#endif
  for (std::size_t g = kBpp; g + kGroup <= n; g += kSampleStride) {
    costs_portable(r, g, g + kGroup, costs);
  }
  return costs;
}

void PngRowFilter::apply(PngFilter filter, const std::uint8_t* prev, const std::uint8_t* cur,
                         std::uint8_t* out) const {
  out[0] = static_cast<std::uint8_t>(filter);
  std::uint8_t* o = out + 1;
  const std::size_t n = row_bytes_;
  if (filter == PngFilter::None) {
    std::memcpy(o, cur, n);
    return;
  }
  const Rows r{prev == nullptr ? zero_row_.data() : prev, cur};
  const std::size_t first = std::min(kBpp, n);
  apply_portable(filter, r, o, 0, first);
  const std::size_t i = apply_vector(filter, simd_, r, o, first, n);
  apply_portable(filter, r, o, i, n);
}

PngFilter PngRowFilter::filter_row(const std::uint8_t* prev, const std::uint8_t* cur,
                                   std::uint8_t* out) const {
  const Costs c = costs(prev, cur);
  // Ties go to the lower filter number, which is also the cheaper one to decode.
  const auto best = static_cast<PngFilter>(std::min_element(c.begin(), c.end()) - c.begin());
  apply(best, prev, cur, out);
  return best;
}

}  // namespace tovik::png
