// Length-limited canonical Huffman codes, as deflate stores them.
#pragma once

#include <cstdint>
#include <span>

namespace tovik::png::deflate {

/// Sets `lengths[s]` to the code length of symbol s in a prefix code for
/// `counts` whose codes are at most `max_bits` long, 0 for symbols whose count
/// is 0: Huffman's (optimal) code where it fits, else one close to the best
/// code within the limit. With two or more used symbols the
/// code is complete, as strict decoders (zlib) require; with one, that symbol gets length 1. Needs
/// 2^max_bits >= number of used symbols.
void build_lengths(std::span<const std::uint32_t> counts, int max_bits,
                   std::span<std::uint8_t> lengths);

/// The canonical code of each symbol for `lengths`, bit-reversed so that it can
/// be written least significant bit first, as deflate packs its bits.
void canonical_codes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes);

}  // namespace tovik::png::deflate
