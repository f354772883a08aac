#include "png_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// AVX2 is not part of the x86-64 baseline: its code is compiled for it
// function by function and only run when the processor reports it.
#if defined(__SSE2__) && defined(__GNUC__)
#include <immintrin.h>
#define TOVIK_HAVE_AVX2 1
#define TOVIK_AVX2 __attribute__((target("avx2")))
#endif

namespace tovik {
namespace {

constexpr std::size_t kBpp = 4;  // bytes per RGBA pixel

using Costs = std::array<std::uint64_t, 5>;  // per filter type: sum of |signed byte|

struct Rows {
  const std::uint8_t* prev;
  const std::uint8_t* cur;
};

struct Candidates {
  std::uint8_t* sub;
  std::uint8_t* up;
  std::uint8_t* average;
  std::uint8_t* paeth;
};

// ---------------------------------------------------------------- portable code
//
// Encoding filters read raw bytes only, never their own output, so every byte
// of a row is independent; the functions below are the definition, used for the
// first pixel, the bytes left over by the vector loop, and where there is none.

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

void filter_portable(Rows r, Candidates out, std::size_t begin, std::size_t end, Costs& costs) {
  for (std::size_t i = begin; i < end; ++i) {
    const std::uint8_t sub = filtered_byte(PngFilter::Sub, r, i);
    const std::uint8_t up = filtered_byte(PngFilter::Up, r, i);
    const std::uint8_t avg = filtered_byte(PngFilter::Average, r, i);
    const std::uint8_t pth = filtered_byte(PngFilter::Paeth, r, i);
    out.sub[i] = sub, out.up[i] = up, out.average[i] = avg, out.paeth[i] = pth;
    costs[0] += magnitude(r.cur[i]);
    costs[1] += magnitude(sub), costs[2] += magnitude(up);
    costs[3] += magnitude(avg), costs[4] += magnitude(pth);
  }
}

// ---------------------------------------------------------------- SSE2
//
// GCC 12 does not vectorise the portable loop (several outputs, Paeth's
// selects); one pass of SSE2, part of every x86-64 processor, computes all four
// filters and five costs about twice as fast as separate auto-vectorised loops,
// and also finishes what the AVX2 loop leaves (fewer than 32 bytes).
// Paeth stays in 8-bit lanes: pa = |b - c| and pb = |a - c| fit, and
// pc = |(b - c) + (a - c)| is pa + pb when both differences have the same sign
// (saturating at 255 keeps every comparison right), else |pa - pb|.
#if defined(__SSE2__)

inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store(std::uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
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
// Sum of |(int8_t)v| over the 16 bytes, in two 64-bit halves.
inline __m128i cost(__m128i v) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero);
}
std::uint64_t total(__m128i halves) {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(halves)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
}

// Handles whole 16-byte groups from `begin` on; returns where it stopped.
std::size_t filter_sse2(Rows r, Candidates out, std::size_t begin, std::size_t end, Costs& costs) {
  const __m128i one = _mm_set1_epi8(1);
  __m128i sums[5] = {};
  std::size_t i = begin;
  for (; i + 16 <= end; i += 16) {
    const __m128i x = load(r.cur + i), a = load(r.cur + i - kBpp);
    const __m128i b = load(r.prev + i), c = load(r.prev + i - kBpp);
    const __m128i sub = _mm_sub_epi8(x, a);
    const __m128i up = _mm_sub_epi8(x, b);
    // _mm_avg_epu8 rounds up; the odd sums lose that extra one
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    const __m128i avg = _mm_sub_epi8(x, mean);
    const __m128i pa = abs_diff(b, c), pb = abs_diff(a, c);
    const __m128i same_sign = _mm_cmpeq_epi8(less_equal(c, b), less_equal(c, a));
    const __m128i pc = select(same_sign, _mm_adds_epu8(pa, pb), abs_diff(pa, pb));
    const __m128i b_or_c = select(less_equal(pb, pc), b, c);
    const __m128i use_a = _mm_and_si128(less_equal(pa, pb), less_equal(pa, pc));
    const __m128i pth = _mm_sub_epi8(x, select(use_a, a, b_or_c));
    store(out.sub + i, sub), store(out.up + i, up);
    store(out.average + i, avg), store(out.paeth + i, pth);
    sums[0] = _mm_add_epi64(sums[0], cost(x));
    sums[1] = _mm_add_epi64(sums[1], cost(sub));
    sums[2] = _mm_add_epi64(sums[2], cost(up));
    sums[3] = _mm_add_epi64(sums[3], cost(avg));
    sums[4] = _mm_add_epi64(sums[4], cost(pth));
  }
  for (int f = 0; f < 5; ++f) costs[f] += total(sums[f]);
  return i;
}

#endif

// ---------------------------------------------------------------- AVX2
//
// The same pass over 32 bytes at a time, about twice as fast again.
#if defined(TOVIK_HAVE_AVX2)

TOVIK_AVX2 inline __m256i load32(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
TOVIK_AVX2 inline void store32(std::uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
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
TOVIK_AVX2 inline __m256i cost(__m256i v) {
  const __m256i zero = _mm256_setzero_si256();
  return _mm256_sad_epu8(_mm256_min_epu8(v, _mm256_sub_epi8(zero, v)), zero);
}
TOVIK_AVX2 std::uint64_t total(__m256i quarters) {
  return total(
      _mm_add_epi64(_mm256_castsi256_si128(quarters), _mm256_extracti128_si256(quarters, 1)));
}

TOVIK_AVX2 std::size_t filter_avx2(Rows r, Candidates out, std::size_t begin, std::size_t end,
                                   Costs& costs) {
  const __m256i one = _mm256_set1_epi8(1);
  __m256i sums[5] = {};
  std::size_t i = begin;
  for (; i + 32 <= end; i += 32) {
    const __m256i x = load32(r.cur + i), a = load32(r.cur + i - kBpp);
    const __m256i b = load32(r.prev + i), c = load32(r.prev + i - kBpp);
    const __m256i sub = _mm256_sub_epi8(x, a);
    const __m256i up = _mm256_sub_epi8(x, b);
    const __m256i mean =
        _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), one));
    const __m256i avg = _mm256_sub_epi8(x, mean);
    const __m256i pa = abs_diff(b, c), pb = abs_diff(a, c);
    const __m256i same_sign = _mm256_cmpeq_epi8(less_equal(c, b), less_equal(c, a));
    const __m256i pc = select(same_sign, _mm256_adds_epu8(pa, pb), abs_diff(pa, pb));
    const __m256i b_or_c = select(less_equal(pb, pc), b, c);
    const __m256i use_a = _mm256_and_si256(less_equal(pa, pb), less_equal(pa, pc));
    const __m256i pth = _mm256_sub_epi8(x, select(use_a, a, b_or_c));
    store32(out.sub + i, sub), store32(out.up + i, up);
    store32(out.average + i, avg), store32(out.paeth + i, pth);
    sums[0] = _mm256_add_epi64(sums[0], cost(x));
    sums[1] = _mm256_add_epi64(sums[1], cost(sub));
    sums[2] = _mm256_add_epi64(sums[2], cost(up));
    sums[3] = _mm256_add_epi64(sums[3], cost(avg));
    sums[4] = _mm256_add_epi64(sums[4], cost(pth));
  }
  for (int f = 0; f < 5; ++f) costs[f] += total(sums[f]);
  return i;
}

bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

#endif

}  // namespace

PngRowFilter::PngRowFilter(std::size_t row_bytes, Simd simd)
    : row_bytes_(row_bytes), simd_(simd), zero_row_(row_bytes) {
  for (auto& c : candidates_) c.resize(row_bytes);
}

Costs PngRowFilter::filter_all(const std::uint8_t* prev, const std::uint8_t* cur,
                               std::uint8_t* paeth_out) {
  const Rows rows{prev == nullptr ? zero_row_.data() : prev, cur};
  const Candidates out{candidates_[0].data(), candidates_[1].data(), candidates_[2].data(),
                       paeth_out};
  const std::size_t n = row_bytes_;
  Costs costs{};
  // The first pixel has no left neighbour; the vector loops read one.
  std::size_t i = std::min(kBpp, n);
  filter_portable(rows, out, 0, i, costs);
#if defined(TOVIK_HAVE_AVX2)
  if (simd_ == Simd::Auto && cpu_has_avx2()) i = filter_avx2(rows, out, i, n, costs);
#endif
#if defined(__SSE2__)
  if (simd_ != Simd::Off) i = filter_sse2(rows, out, i, n, costs);
#endif
  filter_portable(rows, out, i, n, costs);
  return costs;
}

// Paeth's output is already in place (it wins most rows of screenshots).
void PngRowFilter::write(PngFilter filter, const std::uint8_t* cur, std::uint8_t* out) const {
  out[0] = static_cast<std::uint8_t>(filter);
  switch (filter) {
    case PngFilter::None:
      std::memcpy(out + 1, cur, row_bytes_);
      break;
    case PngFilter::Sub:
    case PngFilter::Up:
    case PngFilter::Average:
      std::memcpy(out + 1, candidates_[static_cast<std::size_t>(filter) - 1].data(), row_bytes_);
      break;
    case PngFilter::Paeth:
      break;
  }
}

PngFilter PngRowFilter::filter_row(const std::uint8_t* prev, const std::uint8_t* cur,
                                   std::uint8_t* out) {
  const Costs costs = filter_all(prev, cur, out + 1);
  // Ties go to the lower filter number, which is also the cheaper one to decode.
  const auto best =
      static_cast<PngFilter>(std::min_element(costs.begin(), costs.end()) - costs.begin());
  write(best, cur, out);
  return best;
}

void PngRowFilter::apply(PngFilter filter, const std::uint8_t* prev, const std::uint8_t* cur,
                         std::uint8_t* out) {
  filter_all(prev, cur, out + 1);
  write(filter, cur, out);
}

}  // namespace tovik
