/*
 * Reduces a picture to one 64-bit number that depends on its dimensions, its byte count and its
 * leading pixel bytes. The picture's fields are laid out little-endian in a buffer, which is then
 * absorbed eight bytes at a time into four words of mixing state and folded by XOR. Nothing is
 * kept between calls, so equal input gives an equal number.
 */
#include "capture/fingerprint.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace tovik {
namespace {

std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void absorb(std::uint64_t m, int rounds) {
    v3 ^= m;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::span<const std::uint8_t> data) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le64(data.data() + i), c_rounds);
  // The final block carries the length's low byte on top and the 0 to 7 leftover bytes below it,
  // so the two never overlap. With 10 bytes, `whole` is 8 and the block is 0x0A << 56 | data[9] <<
  // 8 | data[8].
  std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xff) << 56;
  for (std::size_t i = whole; i < data.size(); ++i) {
    last |= static_cast<std::uint64_t>(data[i]) << (8 * (i - whole));
  }
  s.absorb(last, c_rounds);
  s.v2 ^= 0xff;
  for (int i = 0; i < d_rounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t image_fingerprint(const ClipboardImage& image) {
  const std::uint64_t count = image.pixels.size();
  const std::uint64_t n = std::min<std::uint64_t>(count, 4096);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(24 + n);
  // Fixed widths, 4 + 4 + 8 + 8 = 24 bytes, keep the fields from running into the pixels; changing
  // a width or the order changes the fingerprints.
  put_le(bytes, image.width, 4);
  put_le(bytes, image.height, 4);
  put_le(bytes, count, 8);
  put_le(bytes, n, 8);
  bytes.insert(bytes.end(), image.pixels.begin(), image.pixels.begin() + static_cast<long>(n));
  return siphash(1, 3, 0, 0, bytes);
}

}  // namespace tovik
