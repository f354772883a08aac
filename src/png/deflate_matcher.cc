#include "deflate_matcher.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>

namespace tovik::png::deflate {
namespace {

static_assert(std::endian::native == std::endian::little,
              "match lengths are read from the lowest differing byte of a word");

constexpr int kHashBits = 15;
// Shorter matches found through the hash are dropped: in photographs, where
// two pixels of noise now and then repeat by chance, they save hardly a bit
// over literals and cost a lot of time; repeated glyphs are longer.
constexpr std::size_t kMinHashMatch = 16;
// After 2^kSkipShift positions without a match the matcher looks at every
// second position, then every third, and so on (as LZ4 does).
constexpr unsigned kSkipShift = 5;

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::uint32_t hash(std::uint64_t v) {
  return static_cast<std::uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
}

// How many bytes from a and b on are equal, up to `max`.
std::size_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::size_t max) {
  std::size_t n = 0;
  for (; n + 8 <= max; n += 8) {
    const std::uint64_t x = load64(a + n) ^ load64(b + n);
    if (x != 0) return n + static_cast<std::size_t>(std::countr_zero(x)) / 8;
  }
  while (n < max && a[n] == b[n]) ++n;
  return n;
}

// How many bytes from p on repeat the 4 bytes before them, up to `max`. Most
// such runs are zeros (flat areas): those go 32 bytes a step.
std::size_t repeat_length(const std::uint8_t* p, std::size_t max) {
  std::size_t n = 0;
  if (load32(p - 4) == 0) {
    while (n + 32 <= max &&
           (load64(p + n) | load64(p + n + 8) | load64(p + n + 16) | load64(p + n + 24)) == 0) {
      n += 32;
    }
  }
  return n + common_length(p + n, p + n - 4, max - n);
}

}  // namespace

Matcher::Matcher() : table_(std::size_t{1} << kHashBits, 0) {}

// Literals are counted into four tables in turn, merged at the end of the
// parse: consecutive increments of one table entry would wait for each other.
// Long runs of them (photographs) are sampled, four bytes counted twice and
// four skipped (four, so that every channel of the pixels is sampled alike):
// the codes come out as good, at half the counting; every literal then gets a
// code, since one that was skipped may not have been counted.
void Matcher::count_literals(const std::uint8_t* p, std::size_t count) {
  auto& t = literal_counts_;
  std::size_t i = 0;
  if (count >= kSampledLiterals) {
    sampled_ = true;
    for (; i + 8 <= count; i += 8) {
      t[0][p[i]] += 2, t[1][p[i + 1]] += 2, t[2][p[i + 2]] += 2, t[3][p[i + 3]] += 2;
    }
  }
  for (; i + 4 <= count; i += 4) ++t[0][p[i]], ++t[1][p[i + 1]], ++t[2][p[i + 2]], ++t[3][p[i + 3]];
  for (; i < count; ++i) ++t[0][p[i]];
}

void Matcher::add(const std::uint8_t* literals, std::size_t count, std::size_t length,
                  std::size_t distance) {
  count_literals(literals, count);
  sequences_.push_back({static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(length),
                        static_cast<std::uint32_t>(distance)});
  if (length == 0) return;
  const Pieces p = split_copy(static_cast<std::uint32_t>(length));
  std::uint32_t pieces = p.full;
  histograms_.litlen[length_symbol(kMaxMatch).symbol] += p.full;
  for (const std::uint16_t rest : p.rest) {
    if (rest == 0) continue;
    ++histograms_.litlen[length_symbol(rest).symbol];
    ++pieces;
  }
  histograms_.distance[distance_symbol(static_cast<unsigned>(distance)).symbol] += pieces;
}

// The positions worth looking up: pixel boundaries, given rows of pixels;
// repeats of pixels start at pixel boundaries in both places, so looking up
// only those loses little, and four times fewer lookups are made.
class Boundaries {
 public:
  explicit Boundaries(const Rows& rows)
      : stride_(rows.stride),
        row_end_(rows.stride - rows.offset),
        phase_((std::size_t{1} - rows.offset) & 3) {
    assert(rows.stride == 0 || rows.offset < rows.stride);
  }

  // The first pixel boundary at or after i.
  std::size_t next(std::size_t i) {
    if (stride_ == 0) return i;
    if (i >= row_end_) {
      while (i >= row_end_) row_end_ += stride_;
      phase_ = (row_end_ - stride_ + 1) & 3;  // pixels start one byte into the row
    }
    const std::size_t boundary = i + ((phase_ - i) & 3);
    return boundary < row_end_ ? boundary : row_end_ + 1;  // the next row's first pixel
  }

 private:
  std::size_t stride_;
  std::size_t row_end_;  // where the row holding the last position asked about ends
  std::size_t phase_;    // the pixel boundaries of that row, modulo 4
};

void Matcher::parse(std::span<const std::uint8_t> data, const Rows& rows) {
  Boundaries boundaries(rows);
  // The step grows after the same number of bytes without a match, whether
  // every byte is looked at or every pixel.
  const unsigned skip_shift = rows.stride != 0 ? kSkipShift - 2 : kSkipShift;
  sequences_.clear();
  histograms_ = {};
  for (auto& t : literal_counts_) t.fill(0);
  sampled_ = false;
  const std::uint8_t* d = data.data();
  const std::size_t n = data.size();
  if (n + kWindow + 1 > std::numeric_limits<std::uint32_t>::max() - base_) {
    std::fill(table_.begin(), table_.end(), 0);
    base_ = 0;
  }
  // Stored positions below base_ + kWindow + 1 are too far back for any offset.
  base_ += static_cast<std::uint32_t>(kWindow + 1);
  const std::uint32_t base = base_;
  std::size_t i = 0, literal_start = 0;
  unsigned misses = 0;
  while (n >= 8 && i <= n - 8) {
    const std::uint64_t v = load64(d + i);
    std::size_t start = i, length = 0, distance = 0;
    if (i >= 4 && v == load64(d + i - 4)) {
      distance = 4;
      length = 8 + repeat_length(d + i + 8, n - i - 8);
    } else {
      std::uint32_t& slot = table_[hash(v)];
      const std::uint32_t candidate = slot;
      slot = base + static_cast<std::uint32_t>(i);
      const std::size_t back = base + i - candidate;
      if (back <= kWindow && load64(d + i - back) == v) {
        const std::uint8_t* from = d + i - back;
        // At most one piece: where the match runs on into a flat area, the
        // repeat of the pixel to the left takes over at the next position,
        // and its distance (4) codes in fewer bits than one rows back.
        length =
            8 + common_length(d + i + 8, from + 8, std::min(n - i, std::size_t{kMaxMatch}) - 8);
        // The match may have begun among the literals before it.
        while (start > literal_start && from > d && d[start - 1] == from[-1])
          --start, --from, ++length;
        distance = back;
        if (length < kMinHashMatch) length = 0;
      }
    }
    if (length == 0) {
      i = boundaries.next(i + 1 + (misses++ >> skip_shift));
      continue;
    }
    add(d + literal_start, start - literal_start, length, distance);
    i = literal_start = start + length;
    misses = 0;
  }
  add(d + literal_start, n - literal_start, 0, 0);
  base_ += static_cast<std::uint32_t>(n);
  const auto& t = literal_counts_;
  for (int b = 0; b < 256; ++b) {
    histograms_.litlen[b] += t[0][b] + t[1][b] + t[2][b] + t[3][b] + (sampled_ ? 1 : 0);
  }
}

}  // namespace tovik::png::deflate
