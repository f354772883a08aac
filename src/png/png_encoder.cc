#include "png_encoder.h"

#include <fmt/format.h>
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "deflate_encoder.h"
#include "png_filter.h"

namespace tovik::png {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Error = std::unexpected<std::string>;

// The largest width or height a PNG header may hold.
constexpr std::uint32_t kMaxDimension = 0x7fffffff;
constexpr unsigned kMaxThreads = 8;
// Large enough that chunk overhead is nil, small enough for streaming decoders.
constexpr std::size_t kMaxIdatBytes = std::size_t{1} << 20;
constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

struct Layout {
  std::uint32_t width;
  std::uint32_t height;
  std::size_t row_bytes;  // raw RGBA bytes of one row
};

std::optional<std::size_t> checked_multiply(std::size_t a, std::size_t b) {
  if (b != 0 && a > std::numeric_limits<std::size_t>::max() / b) return std::nullopt;
  return a * b;
}

std::expected<Layout, std::string> check_image(std::uint32_t width, std::uint32_t height,
                                               std::size_t byte_count) {
  if (width == 0 || height == 0) {
    return Error(fmt::format("image has no pixels ({}x{}): width and height must be at least 1",
                             width, height));
  }
  if (width > kMaxDimension || height > kMaxDimension) {
    return Error(fmt::format("image of {}x{} exceeds the PNG limit of {} pixels per side", width,
                             height, kMaxDimension));
  }
  // The filtered rows (one more byte per row) are the largest buffer derived
  // from the size; where even that fits, everything does.
  const auto row_bytes = checked_multiply(width, 4);
  const auto pixel_bytes = row_bytes ? checked_multiply(*row_bytes, height) : std::nullopt;
  const auto filtered = row_bytes ? checked_multiply(*row_bytes + 1, height) : std::nullopt;
  if (!row_bytes || !pixel_bytes || !filtered) {
    return Error(fmt::format("image of {}x{} is too large to encode in memory", width, height));
  }
  if (byte_count != *pixel_bytes) {
    return Error(fmt::format("image of {}x{} needs {} bytes of RGBA pixels, got {}", width, height,
                             *pixel_bytes, byte_count));
  }
  return Layout{width, height, *row_bytes};
}

// ---------------------------------------------------------------- strips

// Rows [first, end) of the image, filtered and compressed as one raw deflate
// stream that starts on a byte boundary and does not refer to earlier strips.
struct Strip {
  std::uint32_t first;
  std::uint32_t end;
};

std::vector<Strip> plan_strips(const Layout& layout, std::size_t strip_bytes) {
  const std::size_t rows = std::max<std::size_t>(1, strip_bytes / (layout.row_bytes + 1));
  std::vector<Strip> strips;
  for (std::size_t first = 0; first < layout.height; first += rows) {
    const std::size_t end = std::min<std::size_t>(layout.height, first + rows);
    strips.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end)});
  }
  return strips;
}

struct CompressedStrip {
  Bytes deflate;            // raw deflate, joinable unless it is the last strip
  std::uint32_t adler = 1;  // Adler-32 of the strip's filtered bytes
  std::size_t length = 0;   // number of filtered bytes
  bool done = false;
};

// One worker's compressor and scratch buffers, reused from strip to strip.
class StripEncoder {
 public:
  StripEncoder(const Layout& layout, std::span<const std::uint8_t> rgba, Simd simd)
      : layout_(layout), rgba_(rgba), filter_(layout.row_bytes, simd), compressor_(simd) {}

  CompressedStrip encode(Strip strip, bool last) {
    const std::size_t stride = layout_.row_bytes + 1;
    filtered_.resize((strip.end - strip.first) * stride);
    for (std::uint32_t y = strip.first; y < strip.end; ++y) {
      const std::uint8_t* prev = y == 0 ? nullptr : row(y - 1);
      filter_.filter_row(prev, row(y), &filtered_[(y - strip.first) * stride]);
    }
    CompressedStrip out;
    compressor_.compress(filtered_, last ? deflate::Piece::Last : deflate::Piece::More, out.deflate,
                         {.stride = stride});
    out.adler = libdeflate_adler32(1, filtered_.data(), filtered_.size());
    out.length = filtered_.size();
    out.done = true;
    return out;
  }

 private:
  const std::uint8_t* row(std::uint32_t y) const { return &rgba_[y * layout_.row_bytes]; }

  const Layout& layout_;
  std::span<const std::uint8_t> rgba_;
  PngRowFilter filter_;
  deflate::Encoder compressor_;
  Bytes filtered_;
};

unsigned pick_threads(const PngEncodeOptions& options, std::size_t strips) {
  if (!options.side_by_side) return 1;
  unsigned n = options.threads;
  if (n == 0) n = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
  return static_cast<unsigned>(std::min<std::size_t>(n, strips));
}

// Compresses every strip, with `threads` workers (the caller being one of them)
// taking the next strip until none is left; a worker that runs late, or after the
// others on the caller, finds none left and does nothing.
std::expected<std::vector<CompressedStrip>, std::string> encode_strips(
    const Layout& layout, std::span<const std::uint8_t> rgba, const std::vector<Strip>& strips,
    unsigned threads, const PngEncodeOptions& options) {
  const Simd simd = options.simd;
  std::vector<CompressedStrip> results(strips.size());
  std::vector<std::string> errors(threads);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};  // the others stop at their next strip
  // No exception may leave a thread's entry: each becomes that worker's error.
  auto work = [&](unsigned worker) noexcept {
    try {
      StripEncoder encoder(layout, rgba, simd);
      for (std::size_t i; !failed && (i = next.fetch_add(1)) < strips.size();) {
        results[i] = encoder.encode(strips[i], i + 1 == strips.size());
      }
    } catch (const std::bad_alloc&) {
      errors[worker] = "out of memory";
    } catch (const std::exception& e) {
      errors[worker] = e.what();
    }
    if (!errors[worker].empty()) failed = true;
  };
  if (threads > 1) {
    options.side_by_side(threads, work);
  } else {
    work(0);
  }
  for (const auto& e : errors) {
    if (!e.empty()) return Error(e);
  }
  for (const auto& r : results) {
    if (!r.done) return Error("a strip of rows was left unencoded");
  }
  return results;
}

// ---------------------------------------------------------------- file layout

std::uint32_t adler32_combine(std::uint32_t first, std::uint32_t second, std::size_t second_len) {
  constexpr std::uint64_t kBase = 65521;
  const std::uint64_t rem = second_len % kBase;
  const std::uint64_t a1 = first & 0xffff, b1 = first >> 16;
  const std::uint64_t a2 = second & 0xffff, b2 = second >> 16;
  // Each running sum of the second part starts from the first part's sum - 1.
  const std::uint64_t a = (a1 + a2 + kBase - 1) % kBase;
  const std::uint64_t b = (b1 + b2 + rem * a1 + kBase - rem) % kBase;
  return static_cast<std::uint32_t>(b << 16 | a);
}

void put_u32(std::string& out, std::uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(bytes, 4);
}

// Writes chunks straight into the file buffer; IDAT data is split into chunks
// of at most kMaxIdatBytes as it arrives.
class ChunkWriter {
 public:
  explicit ChunkWriter(std::string& out) : out_(out) {}

  void chunk(std::string_view type, std::span<const std::uint8_t> data) {
    begin(type);
    append(data);
    end();
  }

  void idat(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
      if (!open_) begin("IDAT");
      const std::size_t take = std::min(data.size(), kMaxIdatBytes - length_);
      append(data.first(take));
      data = data.subspan(take);
      if (length_ == kMaxIdatBytes) end();
    }
  }

  void end_idat() {
    if (open_) end();
  }

 private:
  void begin(std::string_view type) {
    start_ = out_.size();
    put_u32(out_, 0);  // length, patched in end()
    out_.append(type);
    crc_ = static_cast<std::uint32_t>(libdeflate_crc32(0, type.data(), type.size()));
    length_ = 0;
    open_ = true;
  }
  void append(std::span<const std::uint8_t> data) {
    if (data.empty()) return;  // libdeflate_crc32 answers a null buffer with its start value
    out_.append(reinterpret_cast<const char*>(data.data()), data.size());
    crc_ = static_cast<std::uint32_t>(libdeflate_crc32(crc_, data.data(), data.size()));
    length_ += data.size();
  }
  void end() {
    for (int i = 0; i < 4; ++i) out_[start_ + i] = static_cast<char>(length_ >> (24 - 8 * i));
    put_u32(out_, crc_);
    open_ = false;
  }

  std::string& out_;
  std::size_t start_ = 0;
  std::size_t length_ = 0;
  std::uint32_t crc_ = 0;
  bool open_ = false;
};

std::array<std::uint8_t, 13> ihdr(const Layout& layout) {
  std::array<std::uint8_t, 13> h{};
  for (int i = 0; i < 4; ++i) {
    h[i] = static_cast<std::uint8_t>(layout.width >> (24 - 8 * i));
    h[4 + i] = static_cast<std::uint8_t>(layout.height >> (24 - 8 * i));
  }
  h[8] = 8;  // bit depth
  h[9] = 6;  // colour type: RGBA
  // compression method 0, filter method 0, no interlacing: already zero
  return h;
}

std::string assemble(const Layout& layout, const std::vector<CompressedStrip>& strips) {
  std::size_t compressed = 0;
  for (const auto& s : strips) compressed += s.deflate.size();
  std::string out;
  out.reserve(compressed + compressed / kMaxIdatBytes * 12 + 128);
  out.append(reinterpret_cast<const char*>(kSignature.data()), kSignature.size());
  ChunkWriter chunks(out);
  chunks.chunk("IHDR", ihdr(layout));
  // zlib header: deflate with a 32 KiB window, "fast" level hint, no dictionary.
  constexpr std::array<std::uint8_t, 2> kZlibHeader = {0x78, 0x5e};
  chunks.idat(kZlibHeader);
  std::uint32_t adler = 1;
  for (const auto& s : strips) {
    chunks.idat(s.deflate);
    adler = adler32_combine(adler, s.adler, s.length);
  }
  const std::array<std::uint8_t, 4> trailer = {
      static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
      static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
  chunks.idat(trailer);
  chunks.end_idat();
  chunks.chunk("IEND", {});
  return out;
}

}  // namespace

std::expected<std::string, std::string> encode_png(std::uint32_t width, std::uint32_t height,
                                                   std::span<const std::uint8_t> rgba,
                                                   const PngEncodeOptions& options) {
  const auto layout = check_image(width, height, rgba.size());
  if (!layout) return std::unexpected(layout.error());
  try {
    const auto strips = plan_strips(*layout, options.strip_bytes);
    auto compressed =
        encode_strips(*layout, rgba, strips, pick_threads(options, strips.size()), options);
    if (!compressed) return std::unexpected(compressed.error());
    return assemble(*layout, *compressed);
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  }
}

}  // namespace tovik::png
