// Large freed memory blocks kept for the next allocation of about their size.
//
// The Windows heap hands every block above about half a megabyte back to the system
// when it is freed, and maps fresh pages for the next one; every fresh page then costs
// a page fault on first use. Under Wine that came to several microseconds a page on
// the machines measured, so each 33 MB buffer of a 4K picture (the clipboard's copy,
// the decoder's rows, the pixels) cost tens of milliseconds on every capture: the
// clipboard read and decode of a 4K picture took 126 ms, 30 ms once the blocks were
// kept. tovik.exe's operator new and delete keep a few of them here (large_blocks.cc).
#pragma once

#include <array>
#include <cstddef>

namespace tovik::win32 {

/// Which blocks are kept. Blocks kept are pages the process holds while idle, so the
/// total is bounded to what one 4K capture needs.
struct BlockReuseLimits {
  std::size_t smallest = std::size_t{1} << 20;  ///< smaller blocks go back at once
  std::size_t total = std::size_t{96} << 20;    ///< bytes kept at most
};

/// The bookkeeping, without locking or allocating: the caller allocates and frees,
/// holds a lock around every call, and never keeps more than `kSlots` blocks.
class BlockReuse {
 public:
  static constexpr std::size_t kSlots = 4;

  constexpr explicit BlockReuse(BlockReuseLimits limits = {}) : limits_(limits) {}

  /// A kept block of at least `size` bytes and at most twice that (so a small request
  /// does not hold a large block), the best fit; null when none fits. `*capacity`
  /// receives the block's own size.
  void* take(std::size_t size, std::size_t* capacity);

  /// A block the caller must free now.
  struct Block {
    void* block = nullptr;
    std::size_t capacity = 0;
  };
  struct Released {
    std::array<Block, kSlots + 1> blocks{};
    std::size_t count = 0;
  };

  /// Offers a freed block of `capacity` bytes: it is kept unless it is too small or
  /// larger than the total alone, the oldest kept blocks making room for it. What is
  /// not kept comes back, for the caller to free.
  Released offer(void* block, std::size_t capacity);

  /// Every kept block, for the caller to free: the program is at rest, and what it
  /// keeps then is what the user sees it hold.
  Released release_all();

  std::size_t kept_bytes() const { return kept_bytes_; }

 private:
  struct Slot {
    void* block = nullptr;
    std::size_t capacity = 0;
    unsigned long long age = 0;  // when it was kept; the oldest goes first
  };

  BlockReuseLimits limits_;
  std::array<Slot, kSlots> slots_{};
  std::size_t kept_bytes_ = 0;
  unsigned long long clock_ = 0;
};

}  // namespace tovik::win32
