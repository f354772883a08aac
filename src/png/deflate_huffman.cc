#include "deflate_huffman.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace tovik::png::deflate {
namespace {

constexpr int kMaxBits = 15;
constexpr std::size_t kMaxSymbols = 288;

// Huffman's construction over leaves sorted by weight, with the internal
// nodes in a second queue (they come out in ascending order too); writes the
// depth of each leaf to `depth` (by rank). Ties go to leaves, which keeps
// codes short.
void huffman_depths(const std::uint64_t* weights, std::size_t n, std::uint8_t* depth) {
  std::array<std::uint64_t, kMaxSymbols> node_weight;
  std::array<std::uint16_t, 2 * kMaxSymbols> parent;  // leaves, then internal nodes
  std::size_t leaf = 0, node = 0;
  const auto take = [&](std::size_t made) -> std::size_t {  // the lightest, removed
    if (leaf < n && (node == made || weights[leaf] <= node_weight[node])) return leaf++;
    return n + node++;
  };
  const auto weight_of = [&](std::size_t i) { return i < n ? weights[i] : node_weight[i - n]; };
  for (std::size_t made = 0; made + 1 < n; ++made) {
    const std::size_t a = take(made), b = take(made);
    node_weight[made] = weight_of(a) + weight_of(b);
    parent[a] = parent[b] = static_cast<std::uint16_t>(n + made);
  }
  std::array<std::uint16_t, 2 * kMaxSymbols> d;
  d[2 * n - 2] = 0;  // the root
  for (std::size_t i = 2 * n - 2; i-- > 0;) {
    d[i] = static_cast<std::uint16_t>(d[parent[i]] + 1);
    if (i < n) depth[i] = static_cast<std::uint8_t>(std::min<int>(d[i], 255));
  }
}

}  // namespace

// Where Huffman's code is too deep, the counts below a floor are raised to it
// and the code built again, the floor doubling each time (as Brotli's encoder
// does): rare symbols then share the long codes, and the result is within a
// fraction of a percent of the optimal limited code. Once the floor passes
// every count, all are equal and the code is as shallow as it can be.
void build_lengths(std::span<const std::uint32_t> counts, int max_bits,
                   std::span<std::uint8_t> lengths) {
  assert(lengths.size() >= counts.size() && counts.size() <= kMaxSymbols && max_bits >= 1 &&
         max_bits <= kMaxBits);
  std::fill(lengths.begin(), lengths.end(), 0);
  // Symbols by count, then by number: one sort of packed keys. Raising the
  // counts below a floor keeps this order, and within the raised ones it
  // still puts the rarer first, deeper.
  std::array<std::uint64_t, kMaxSymbols> keys;
  std::size_t n = 0;
  for (std::size_t s = 0; s < counts.size(); ++s) {
    if (counts[s] != 0) keys[n++] = std::uint64_t{counts[s]} << 16 | s;
  }
  if (n == 0) return;
  if (n == 1) {
    lengths[keys[0] & 0xffff] = 1;
    return;
  }
  assert(n <= (std::size_t{1} << max_bits));
  std::sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n));
  std::array<std::uint64_t, kMaxSymbols> weights;
  std::array<std::uint8_t, kMaxSymbols> depth;
  for (std::uint64_t floor = 1;; floor *= 2) {
    for (std::size_t i = 0; i < n; ++i) weights[i] = std::max(keys[i] >> 16, floor);
    huffman_depths(weights.data(), n, depth.data());
    if (*std::max_element(depth.begin(), depth.begin() + static_cast<std::ptrdiff_t>(n)) <=
        max_bits) {
      break;
    }
  }
  for (std::size_t i = 0; i < n; ++i) lengths[keys[i] & 0xffff] = depth[i];
}

void canonical_codes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes) {
  std::array<std::uint32_t, kMaxBits + 1> count{}, next{};
  for (const std::uint8_t len : lengths) ++count[len];
  count[0] = 0;
  std::uint32_t code = 0;  // the first code of each length, as RFC 1951 3.2.2 derives it
  for (int len = 1; len <= kMaxBits; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    const int len = lengths[s];
    if (len == 0) {
      codes[s] = 0;
      continue;
    }
    // Reversed: deflate sends Huffman codes from their first bit, least
    // significant bit first.
    std::uint32_t c = next[len]++;
    c = (c & 0x5555) << 1 | (c >> 1 & 0x5555);
    c = (c & 0x3333) << 2 | (c >> 2 & 0x3333);
    c = (c & 0x0f0f) << 4 | (c >> 4 & 0x0f0f);
    c = (c & 0x00ff) << 8 | (c >> 8 & 0x00ff);
    codes[s] = static_cast<std::uint16_t>(c >> (16 - len));
  }
}

}  // namespace tovik::png::deflate
