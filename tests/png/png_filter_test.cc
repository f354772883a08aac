#include "png/png_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace tovik::png {
namespace {

using Row = std::vector<std::uint8_t>;

// The PNG decoder's side of each filter, straight from the format's definition.
std::uint8_t paeth_predictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

Row unfilter(const std::uint8_t* filtered_with_type, const Row& prev) {
  const std::size_t n = prev.size();
  const std::uint8_t type = filtered_with_type[0];
  const std::uint8_t* f = filtered_with_type + 1;
  Row raw(n);
  for (std::size_t i = 0; i < n; ++i) {
    const int a = i >= 4 ? raw[i - 4] : 0, b = prev[i], c = i >= 4 ? prev[i - 4] : 0;
    const int predictor = type == 0   ? 0
                          : type == 1 ? a
                          : type == 2 ? b
                          : type == 3 ? (a + b) / 2
                                      : paeth_predictor(a, b, c);
    raw[i] = static_cast<std::uint8_t>(f[i] + predictor);
  }
  return raw;
}

// Every code path: the widest vector code the processor has, SSE2 alone, and
// the portable code.
constexpr Simd kAllPaths[] = {Simd::Auto, Simd::Sse2Only, Simd::Off};

const char* path_name(Simd simd) {
  return simd == Simd::Auto ? "widest vectors" : simd == Simd::Sse2Only ? "SSE2" : "portable";
}

Row noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Row r(n);
  for (auto& b : r) b = static_cast<std::uint8_t>(rng());
  return r;
}

TEST(PngRowFilter, EveryFilterInvertsToTheRow) {
  for (std::size_t pixels : {1, 2, 3, 17, 64}) {
    const std::size_t n = pixels * 4;
    const Row cur = noise(n, 1), prev = noise(n, 2), zeros(n, 0);
    for (int type = 0; type <= 4; ++type) {
      for (const Simd simd : kAllPaths) {
        SCOPED_TRACE(testing::Message()
                     << pixels << " pixels, filter " << type << ", " << path_name(simd));
        PngRowFilter filter(n, simd);
        Row out(n + 1);
        filter.apply(static_cast<PngFilter>(type), prev.data(), cur.data(), out.data());
        EXPECT_EQ(out[0], type);
        EXPECT_EQ(unfilter(out.data(), prev), cur);
        // The first row of an image has a row of zeros above it.
        filter.apply(static_cast<PngFilter>(type), nullptr, cur.data(), out.data());
        EXPECT_EQ(unfilter(out.data(), zeros), cur);
      }
    }
  }
}

// Paeth's predictor, computed in 8-bit lanes by the vector code, for every
// (left, above, upper-left) triple: pairs of pixels put a at the left pixel of
// the row, c above it, b above the right pixel, and 0 at the right pixel, whose
// filtered byte is then minus the prediction.
TEST(PngRowFilter, PaethMatchesTheDefinitionForEveryTriple) {
  constexpr std::size_t kPairs = 256 * 256 / 4;  // four channels, four triples per pair
  constexpr std::size_t n = kPairs * 8;
  for (const Simd simd : {Simd::Auto, Simd::Sse2Only}) {  // the vector code paths
    PngRowFilter filter(n, simd);
    Row prev(n), cur(n), out(n + 1);
    for (int a = 0; a < 256; ++a) {
      for (std::size_t t = 0; t < 256 * 256; ++t) {
        const std::size_t left = t / 4 * 8 + t % 4, right = left + 4;
        cur[left] = static_cast<std::uint8_t>(a), cur[right] = 0;
        prev[left] = static_cast<std::uint8_t>(t >> 8), prev[right] = static_cast<std::uint8_t>(t);
      }
      filter.apply(PngFilter::Paeth, prev.data(), cur.data(), out.data());
      for (std::size_t t = 0; t < 256 * 256; ++t) {
        const std::size_t right = t / 4 * 8 + t % 4 + 4;
        const int b = static_cast<int>(t & 0xff), c = static_cast<int>(t >> 8);
        const auto expected = static_cast<std::uint8_t>(-paeth_predictor(a, b, c));
        if (out[1 + right] != expected) {
          FAIL() << path_name(simd) << ": a=" << a << " b=" << b << " c=" << c;
        }
      }
    }
  }
}

struct Choice {
  const char* name;
  Row prev;  // empty: first row
  Row cur;
  PngFilter expected;
};

// Rows of `pixels` pixels; long rows are judged on a sample. `ties`: rows
// where filters tie, worked out for the 40 pixels of noise(160, 3) above.
std::vector<Choice> choice_cases(std::size_t pixels, bool ties) {
  const std::size_t n = pixels * 4;
  const Row prev = noise(n, 3);
  std::vector<Choice> cases;
  cases.push_back({"row repeats the row above", prev, prev, PngFilter::Up});
  Row plus_one = prev, minus_one = prev;
  for (auto& b : plus_one) ++b;
  for (auto& b : minus_one) --b;
  if (ties) {
    // Up and Paeth tie at 1 per byte; the lower filter number wins.
    cases.push_back({"row above plus one", prev, plus_one, PngFilter::Up});
    // 0xff is -1 when read as signed, the cheapest residual after 0.
    cases.push_back({"row above minus one", prev, minus_one, PngFilter::Up});
  }
  Row flat(n);
  for (std::size_t i = 0; i < n; ++i) flat[i] = static_cast<std::uint8_t>(0x40 + i % 4);
  cases.push_back({"flat first row", {}, flat, PngFilter::Sub});
  Row ramp(n);
  for (std::size_t i = 0; i < n; ++i) ramp[i] = static_cast<std::uint8_t>(i / 4 * 3);
  cases.push_back({"horizontal ramp under noise", prev, ramp, PngFilter::Sub});
  // Rows whose every pixel but the first is exactly the filter's prediction.
  // The first pixel differs from the one above, or Paeth would follow "above"
  // all along the row and the row would just repeat the one above.
  Row mean(n), paeth = noise(n, 4);
  for (std::size_t i = 0; i < n; ++i) {
    const int a = i >= 4 ? mean[i - 4] : 0;
    mean[i] = static_cast<std::uint8_t>((a + prev[i]) / 2);
    if (i >= 4) paeth[i] = paeth_predictor(paeth[i - 4], prev[i], prev[i - 4]);
  }
  cases.push_back({"mean of left and above", prev, mean, PngFilter::Average});
  cases.push_back({"Paeth of left, above, corner", prev, paeth, PngFilter::Paeth});
  cases.push_back({"all zero first row", {}, Row(n, 0), PngFilter::None});
  return cases;
}

TEST(PngRowFilter, PicksTheFilterWithTheSmallestSignedResidual) {
  std::vector<Choice> cases = choice_cases(40, true);
  const std::size_t sampled = PngRowFilter::kSampledRowBytes / 4 + 7;
  for (Choice& c : choice_cases(sampled, false)) cases.push_back(std::move(c));
  for (const auto& c : cases) {
    for (const Simd simd : kAllPaths) {
      SCOPED_TRACE(testing::Message()
                   << c.name << ", " << c.cur.size() / 4 << " pixels, " << path_name(simd));
      const std::size_t n = c.cur.size();
      PngRowFilter filter(n, simd);
      Row out(n + 1);
      const PngFilter got =
          filter.filter_row(c.prev.empty() ? nullptr : c.prev.data(), c.cur.data(), out.data());
      EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.expected));
      EXPECT_EQ(out[0], static_cast<std::uint8_t>(got));
      EXPECT_EQ(unfilter(out.data(), c.prev.empty() ? Row(n, 0) : c.prev), c.cur);
    }
  }
}

// The vector loops cover 32- and 16-byte groups after the first pixel and leave
// the rest to the next narrower code; every split of a row must give the same
// bytes as the portable code alone.
TEST(PngRowFilter, VectorAndPortableCodeAgree) {
  for (std::size_t pixels : {1, 2, 3, 4, 5, 7, 8, 9, 13, 14, 16, 17, 33, 100, 1000}) {
    const std::size_t n = pixels * 4;
    // noise, and smooth rows whose best filter varies
    std::vector<Row> rows = {noise(n, 5), noise(n, 6)};
    for (int k = 0; k < 6; ++k) {
      Row r(n);
      for (std::size_t i = 0; i < n; ++i) {
        r[i] = static_cast<std::uint8_t>(k * 37 + (k % 2 ? i / 4 * k : (i * i) % 7) + i % 4 * 60);
      }
      rows.push_back(r);
    }
    for (const Simd simd : {Simd::Auto, Simd::Sse2Only}) {
      PngRowFilter fast(n, simd), portable(n, Simd::Off);
      for (std::size_t y = 0; y < rows.size(); ++y) {
        SCOPED_TRACE(testing::Message()
                     << pixels << " pixels, row " << y << ", " << path_name(simd));
        const std::uint8_t* prev = y == 0 ? nullptr : rows[y - 1].data();
        Row a(n + 1), b(n + 1);
        EXPECT_EQ(fast.filter_row(prev, rows[y].data(), a.data()),
                  portable.filter_row(prev, rows[y].data(), b.data()));
        EXPECT_EQ(a, b);
        for (int type = 0; type <= 4; ++type) {
          fast.apply(static_cast<PngFilter>(type), prev, rows[y].data(), a.data());
          portable.apply(static_cast<PngFilter>(type), prev, rows[y].data(), b.data());
          EXPECT_EQ(a, b) << "filter " << type;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tovik::png
