#include "png_unfilter.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tovik::png {
namespace {

enum Filter : std::uint8_t { kNone, kSub, kUp, kAverage, kPaeth };

std::uint8_t paeth_predictor(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// One row, byte by byte: `prev` is the row above, unfiltered (zeros for the first).
void unfilter_scalar(Filter filter, const std::uint8_t* in, const std::uint8_t* prev,
                     std::uint8_t* out, std::size_t length, int bpp) {
  const std::size_t step = static_cast<std::size_t>(bpp);
  switch (filter) {
    case kNone:
      std::memmove(out, in, length);  // in place, `in` is ahead of `out`
      break;
    case kSub:
      for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<std::uint8_t>(in[i] + (i >= step ? out[i - step] : 0));
      break;
    case kUp:
      for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(in[i] + prev[i]);
      break;
    case kAverage:
      for (std::size_t i = 0; i < length; ++i) {
        const int left = i >= step ? out[i - step] : 0;
        out[i] = static_cast<std::uint8_t>(in[i] + ((left + prev[i]) >> 1));
      }
      break;
    case kPaeth:
      for (std::size_t i = 0; i < length; ++i) {
        const int left = i >= step ? out[i - step] : 0;
        const int upper_left = i >= step ? prev[i - step] : 0;
        out[i] = static_cast<std::uint8_t>(in[i] + paeth_predictor(left, prev[i], upper_left));
      }
      break;
  }
}

#if defined(__SSE2__)
// Average and Paeth depend on the pixel to the left, so they go one pixel at a
// time, all of its channels at once, in a 4-byte register. A 3-byte pixel is
// loaded and stored with the byte after it (the next pixel's first, stored again
// when that pixel is done) except for the last pixel of the row, which is moved
// byte-exact: nothing outside the row is read or written.
template <int Bytes>
__m128i load_pixel(const std::uint8_t* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, Bytes);
  return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <int Bytes>
void store_pixel(std::uint8_t* p, __m128i v) {
  const std::uint32_t bits = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
  std::memcpy(p, &bits, Bytes);
}

// Runs `step` (given the pixel's offset and a width tag) over every pixel of a row.
template <int Bpp, typename Step>
void each_pixel(std::size_t length, Step step) {
  std::size_t i = 0;
  for (; i + Bpp < length; i += Bpp) step(i, std::integral_constant<int, 4>{});
  if (i < length) step(i, std::integral_constant<int, Bpp>{});
}

template <int Bpp>
void sub_sse2(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
  __m128i left = _mm_setzero_si128();
  each_pixel<Bpp>(length, [&](std::size_t i, auto bytes) {
    left = _mm_add_epi8(load_pixel<bytes>(in + i), left);
    store_pixel<bytes>(out + i, left);
  });
}

// Four whole RGBA pixels per step: a running sum across the register, then the
// last pixel of the step carried into the next.
template <>
void sub_sse2<4>(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
  __m128i carry = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= length; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
    x = _mm_add_epi8(x, carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
    carry = _mm_shuffle_epi32(x, 0xff);
  }
  for (; i < length; i += 4) {
    carry = _mm_add_epi8(load_pixel<4>(in + i), carry);
    store_pixel<4>(out + i, carry);
  }
}

void up_sse2(const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out,
             std::size_t length) {
  std::size_t i = 0;
  for (; i + 16 <= length; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi8(x, b));
  }
  for (; i < length; ++i) out[i] = static_cast<std::uint8_t>(in[i] + prev[i]);
}

template <int Bpp>
void average_sse2(const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out,
                  std::size_t length) {
  const __m128i ones = _mm_set1_epi8(1);
  __m128i left = _mm_setzero_si128();
  each_pixel<Bpp>(length, [&](std::size_t i, auto bytes) {
    const __m128i b = load_pixel<bytes>(prev + i);
    // _mm_avg_epu8 rounds up; PNG's average rounds down.
    const __m128i mean =
        _mm_sub_epi8(_mm_avg_epu8(left, b), _mm_and_si128(_mm_xor_si128(left, b), ones));
    left = _mm_add_epi8(load_pixel<bytes>(in + i), mean);
    store_pixel<bytes>(out + i, left);
  });
}

__m128i abs_epi16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

__m128i select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

template <int Bpp>
void paeth_sse2(const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out,
                std::size_t length) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;  // left and upper left, 16 bits per channel
  each_pixel<Bpp>(length, [&](std::size_t i, auto bytes) {
    // With a 3-byte pixel the fourth lane holds the next pixel's byte: computed
    // along, never kept (the next pixel's store overwrites it).
    const __m128i b = _mm_unpacklo_epi8(load_pixel<bytes>(prev + i), zero);
    const __m128i x = _mm_unpacklo_epi8(load_pixel<bytes>(in + i), zero);
    const __m128i to_a = _mm_sub_epi16(b, c);  // p - a
    const __m128i to_b = _mm_sub_epi16(a, c);  // p - b
    const __m128i pc = abs_epi16(_mm_add_epi16(to_a, to_b));
    const __m128i pa = abs_epi16(to_a), pb = abs_epi16(to_b);
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    // Ties go to a, then b, then c.
    const __m128i nearest =
        select(_mm_cmpeq_epi16(smallest, pa), a, select(_mm_cmpeq_epi16(smallest, pb), b, c));
    a = _mm_and_si128(_mm_add_epi16(x, nearest), _mm_set1_epi16(0xff));
    c = b;
    store_pixel<bytes>(out + i, _mm_packus_epi16(a, a));
  });
}

template <int Bpp>
void unfilter_sse2(Filter filter, const std::uint8_t* in, const std::uint8_t* prev,
                   std::uint8_t* out, std::size_t length) {
  switch (filter) {
    case kNone:
      std::memmove(out, in, length);  // in place, `in` is ahead of `out`
      break;
    case kSub:
      sub_sse2<Bpp>(in, out, length);
      break;
    case kUp:
      up_sse2(in, prev, out, length);
      break;
    case kAverage:
      average_sse2<Bpp>(in, prev, out, length);
      break;
    case kPaeth:
      paeth_sse2<Bpp>(in, prev, out, length);
      break;
  }
}
#endif

void unfilter_row(Filter filter, const std::uint8_t* in, const std::uint8_t* prev,
                  std::uint8_t* out, std::size_t length, int bpp, bool vector) {
#if defined(__SSE2__)
  if (vector) {
    if (bpp == 4) return unfilter_sse2<4>(filter, in, prev, out, length);
    return unfilter_sse2<3>(filter, in, prev, out, length);
  }
#else
  (void)vector;
#endif
  unfilter_scalar(filter, in, prev, out, length, bpp);
}

void rgb_to_rgba(const std::uint8_t* rgb, std::uint8_t* rgba, std::size_t pixels) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Four pixels from three 32-bit words: R0G0B0R1 G1B1R2G2 B2R3G3B3.
    constexpr std::uint32_t kOpaque = 0xff000000;
    for (; i + 4 <= pixels; i += 4) {
      std::uint32_t in[3], out[4];
      std::memcpy(in, rgb + 3 * i, sizeof in);
      out[0] = in[0] | kOpaque;
      out[1] = (in[0] >> 24) | (in[1] << 8) | kOpaque;
      out[2] = (in[1] >> 16) | (in[2] << 16) | kOpaque;
      out[3] = (in[2] >> 8) | kOpaque;
      std::memcpy(rgba + 4 * i, out, sizeof out);
    }
  }
  for (; i < pixels; ++i) {
    rgba[4 * i] = rgb[3 * i];
    rgba[4 * i + 1] = rgb[3 * i + 1];
    rgba[4 * i + 2] = rgb[3 * i + 2];
    rgba[4 * i + 3] = 255;
  }
}

}  // namespace

std::expected<void, std::string> unfilter_to_rgba(const std::uint8_t* filtered, std::uint32_t width,
                                                  std::uint32_t height, int channels,
                                                  std::uint8_t* rgba, bool vector) {
  const std::size_t length = std::size_t{width} * static_cast<std::size_t>(channels);
  const std::size_t out_length = std::size_t{width} * 4;
  const std::vector<std::uint8_t> zeros(length);
  // RGB rows are unfiltered into two rows that take turns, then widened; RGBA rows
  // are unfiltered straight into the picture.
  std::vector<std::uint8_t> rgb_rows(channels == 3 ? 2 * length : 0);
  const std::uint8_t* prev = zeros.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = filtered + std::size_t{y} * (length + 1);
    if (row[0] > kPaeth) return std::unexpected("unknown row filter");
    std::uint8_t* out =
        channels == 4 ? rgba + std::size_t{y} * out_length : rgb_rows.data() + (y % 2) * length;
    unfilter_row(static_cast<Filter>(row[0]), row + 1, prev, out, length, channels, vector);
    if (channels == 3) rgb_to_rgba(out, rgba + std::size_t{y} * out_length, width);
    prev = out;
  }
  return {};
}

}  // namespace tovik::png
