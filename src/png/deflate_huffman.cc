#include "deflate_huffman.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <vector>

namespace tovik::deflate {
namespace {

constexpr int kMaxBits = 15;
constexpr std::size_t kMaxSymbols = 288;

// Huffman's construction over leaves sorted by weight, with the internal
// nodes in a second queue (they come out in ascending order too). Returns the
// longest code length. Ties go to leaves, which keeps codes short.
int huffman_lengths(std::span<const std::uint16_t> sorted, std::span<const std::uint32_t> counts,
                    std::span<std::uint8_t> lengths) {
  const std::size_t n = sorted.size();
  std::array<std::uint64_t, kMaxSymbols> weight;      // internal nodes
  std::array<std::uint16_t, 2 * kMaxSymbols> parent;  // leaves, then internal nodes
  std::size_t leaf = 0, node = 0;
  const auto take = [&](std::size_t made) -> std::size_t {  // index of the lightest, removed
    if (leaf < n && (node == made || counts[sorted[leaf]] <= weight[node])) return leaf++;
    return n + node++;
  };
  const auto weight_of = [&](std::size_t i) { return i < n ? counts[sorted[i]] : weight[i - n]; };
  for (std::size_t made = 0; made + 1 < n; ++made) {
    const std::size_t a = take(made), b = take(made);
    weight[made] = weight_of(a) + weight_of(b);
    parent[a] = parent[b] = static_cast<std::uint16_t>(n + made);
  }
  std::array<std::uint8_t, 2 * kMaxSymbols> depth;
  depth[2 * n - 2] = 0;  // the root
  int longest = 0;
  for (std::size_t i = 2 * n - 2; i-- > 0;) {
    depth[i] = static_cast<std::uint8_t>(std::min(depth[parent[i]] + 1, 255));
    if (i < n) {
      lengths[sorted[i]] = depth[i];
      longest = std::max<int>(longest, depth[i]);
    }
  }
  return longest;
}

// One item of a package-merge list: a leaf (symbol by its rank in weight
// order) or a package of two items of the list below.
struct Item {
  std::uint64_t weight;
  bool package;
  std::uint16_t leaf;
};

}  // namespace

// Huffman's code where it fits in max_bits, else package-merge: list 1 holds the leaves by weight;
// list j merges the leaves with the pairs ("packages") of list j-1. The 2n-2 lightest items of the
// last list decide the lengths: a leaf's length is the number of lists in which it is among the
// chosen items, where choosing p packages of list j chooses the first 2p items of list j-1.
void build_lengths(std::span<const std::uint32_t> counts, int max_bits,
                   std::span<std::uint8_t> lengths) {
  assert(lengths.size() >= counts.size() && counts.size() <= kMaxSymbols && max_bits >= 1 &&
         max_bits <= kMaxBits);
  std::fill(lengths.begin(), lengths.end(), 0);
  std::array<std::uint16_t, kMaxSymbols> used_storage;
  std::size_t used_count = 0;
  for (std::size_t s = 0; s < counts.size(); ++s) {
    if (counts[s] != 0) used_storage[used_count++] = static_cast<std::uint16_t>(s);
  }
  const std::span<std::uint16_t> used(used_storage.data(), used_count);
  const std::size_t n = used.size();
  if (n == 0) return;
  if (n == 1) {
    lengths[used[0]] = 1;
    return;
  }
  assert(n <= (std::size_t{1} << max_bits));
  std::stable_sort(used.begin(), used.end(),
                   [&](std::uint16_t a, std::uint16_t b) { return counts[a] < counts[b]; });
  if (huffman_lengths(used, counts, lengths) <= max_bits) return;
  for (const std::uint16_t s : used) lengths[s] = 0;
  std::array<std::vector<Item>, kMaxBits> lists;
  for (std::size_t i = 0; i < n; ++i) {
    lists[0].push_back({counts[used[i]], false, static_cast<std::uint16_t>(i)});
  }
  for (int j = 1; j < max_bits; ++j) {
    const auto& below = lists[j - 1];
    auto& list = lists[j];
    list.reserve(n + below.size() / 2);
    std::size_t leaf = 0, pair = 0;
    while (leaf < n || pair + 1 < below.size()) {
      const bool take_pair =
          pair + 1 < below.size() &&
          (leaf == n || below[pair].weight + below[pair + 1].weight < counts[used[leaf]]);
      if (take_pair) {
        list.push_back({below[pair].weight + below[pair + 1].weight, true, 0});
        pair += 2;
      } else {
        list.push_back({counts[used[leaf]], false, static_cast<std::uint16_t>(leaf)});
        ++leaf;
      }
    }
  }
  std::size_t take = 2 * n - 2;
  for (int j = max_bits - 1; j >= 0 && take > 0; --j) {
    std::size_t packages = 0;
    for (std::size_t i = 0; i < take; ++i) {
      const Item& item = lists[j][i];
      if (item.package) {
        ++packages;
      } else {
        ++lengths[used[item.leaf]];
      }
    }
    take = 2 * packages;
  }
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
    std::uint32_t c = next[len]++, reversed = 0;
    for (int i = 0; i < len; ++i, c >>= 1) reversed = reversed << 1 | (c & 1);
    codes[s] = static_cast<std::uint16_t>(reversed);
  }
}

}  // namespace tovik::deflate
