/*
 * Checks make_deflate_joinable against streams from two independent compressors, libdeflate and
 * zlib. Sample data is compressed piece by piece, every piece but the last is made joinable, and
 * zlib must inflate the concatenation back to the concatenated inputs. Further tests look at the
 * bytes appended at the end and at malformed streams, which have to be refused without being
 * modified.
 */
#include "deflate_join.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tovik {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes with_libdeflate(const Bytes& in, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  // The bound covers the worst case for this input size, so the call below cannot return 0 for
  // lack of room.
  Bytes out(libdeflate_deflate_compress_bound(c, in.size()));
  out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// zlib covers the block kinds libdeflate rarely writes: fixed Huffman codes
// (Z_FIXED) and stored blocks (level 0).
Bytes with_zlib(const Bytes& in, int level, int strategy) {
  z_stream z{};
  // Negative window bits select raw deflate, with no zlib header or checksum around the blocks.
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
  Bytes out(deflateBound(&z, in.size()) + 16);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Inflates a raw deflate stream, requiring that it ends exactly at its last byte.
Bytes inflate_raw(const Bytes& in, std::size_t expected_size) {
  z_stream z{};
  inflateInit2(&z, -15);
  // The spare byte lets a stream that yields one byte too many show up as a size difference.
  Bytes out(expected_size + 1);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  // zlib stops at the first block marked final, so a mark left set in an earlier piece would leave
  // the later pieces unread here.
  EXPECT_EQ(z.avail_in, 0u) << "input left after the final block";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

Bytes sample(const std::string& kind, std::size_t n) {
  // Seeding with the size makes the bytes the same on each run.
  std::mt19937 rng(static_cast<unsigned>(n));
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (kind == "noise") b[i] = static_cast<std::uint8_t>(rng());
    if (kind == "text") b[i] = static_cast<std::uint8_t>("the quick brown fox "[rng() % 20]);
    // Runs of 1000 equal bytes cycle through 0, 1 and 2: byte 2999 is 2, byte 3000 is 0 again.
    if (kind == "runs") b[i] = static_cast<std::uint8_t>(i / 1000 % 3);
  }
  return b;
}

struct Compressor {
  const char* name;
  Bytes (*run)(const Bytes&);
};

const Compressor kCompressors[] = {
    {"libdeflate 1", [](const Bytes& b) { return with_libdeflate(b, 1); }},
    {"libdeflate 2", [](const Bytes& b) { return with_libdeflate(b, 2); }},
    {"libdeflate 6", [](const Bytes& b) { return with_libdeflate(b, 6); }},
    {"libdeflate 12", [](const Bytes& b) { return with_libdeflate(b, 12); }},
    {"zlib fixed codes", [](const Bytes& b) { return with_zlib(b, 6, Z_FIXED); }},
    {"zlib stored", [](const Bytes& b) { return with_zlib(b, 0, Z_DEFAULT_STRATEGY); }},
};

TEST(PngDeflateJoin, JoinedStreamsInflateToTheJoinedInputs) {
  // An empty piece sits between others, and 70000 bytes exceed the 65535 a stored block can hold,
  // so the walk must cross several blocks.
  const std::vector<Bytes> pieces = {
      sample("text", 1),      sample("noise", 0),     sample("runs", 700000),
      sample("noise", 70000), sample("text", 400000), sample("runs", 5),
  };
  for (const auto& c : kCompressors) {
    SCOPED_TRACE(c.name);
    Bytes joined, expected;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      Bytes stream = c.run(pieces[i]);
      // The last piece keeps its final mark, which ends the joined stream.
      if (i + 1 < pieces.size()) {
        const auto ok = make_deflate_joinable(stream);
        ASSERT_TRUE(ok) << "piece " << i << ": " << ok.error();
      }
      joined.insert(joined.end(), stream.begin(), stream.end());
      expected.insert(expected.end(), pieces[i].begin(), pieces[i].end());
    }
    EXPECT_TRUE(inflate_raw(joined, expected.size()) == expected);
  }
}

TEST(PngDeflateJoin, JoinableStreamEndsInAnEmptyStoredBlock) {
  Bytes stream = with_libdeflate(sample("text", 5000), 2);
  ASSERT_TRUE(make_deflate_joinable(stream));
  ASSERT_GE(stream.size(), 4u);
  EXPECT_EQ(Bytes(stream.end() - 4, stream.end()), (Bytes{0x00, 0x00, 0xff, 0xff}));
}

TEST(PngDeflateJoin, RefusesWhatIsNotOneCompleteStream) {
  const Bytes good = with_libdeflate(sample("text", 100000), 2);
  Bytes not_final = sample("text", 3000);
  {
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(10000);
    z.next_in = not_final.data();
    z.avail_in = static_cast<uInt>(not_final.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // A sync flush writes out all input and ends on a byte boundary with no block marked final.
    // The walk then reads zero bits past the end, as a stored block whose length and complement
    // are both 0, and fails.
    deflate(&z, Z_SYNC_FLUSH);
    out.resize(z.total_out);
    deflateEnd(&z);
    not_final = out;
  }
  // In 0x07 the lowest bit marks the block final and the next two give type 3. In the stored case
  // the length is 5 and its complement field 0, whose XOR is 5 instead of 0xffff.
  const struct {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"empty", {}},
      {"cut short",
       Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
      {"trailing byte",
       [&] {
         Bytes b = good;
         b.push_back(0);
         return b;
       }()},
      {"reserved block type", {0x07, 0x00}},
      {"stored length mismatch", {0x01, 0x05, 0x00, 0x00, 0x00}},
      {"no final block", not_final},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = c.stream;
    EXPECT_FALSE(make_deflate_joinable(stream));
    EXPECT_EQ(stream, c.stream) << "left unchanged";
  }
}

}  // namespace
}  // namespace tovik
