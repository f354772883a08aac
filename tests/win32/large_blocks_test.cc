// This test program is linked with tovik.exe's operator new and delete.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

namespace tovik::win32 {
namespace {

TEST(LargeBlocks, AFreedLargeBufferServesTheNextOneOfItsSize) {
  constexpr std::size_t kPicture = std::size_t{3840} * 2160 * 4;
  std::uintptr_t first = 0;  // an address only: the block is freed when it is compared
  {
    std::vector<std::uint8_t> pixels(kPicture, 0xab);
    first = reinterpret_cast<std::uintptr_t>(pixels.data());
  }
  std::vector<std::uint8_t> again(kPicture);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(again.data()), first)
      << "the pages of the first are reused";
  EXPECT_EQ(again[kPicture / 2], 0) << "a vector's elements are still value-initialised";

  // Both at once: the second cannot be the first's block.
  std::vector<std::uint8_t> beside(kPicture);
  EXPECT_NE(beside.data(), again.data());
}

TEST(LargeBlocks, EveryFormAllocatesAlignedAndReleases) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{100},
                                 std::size_t{1} << 20, std::size_t{40} << 20}) {
    SCOPED_TRACE(size);
    void* plain = ::operator new(size);
    void* array = ::operator new[](size);
    void* quiet = ::operator new(size, std::nothrow);
    for (void* p : {plain, array, quiet}) {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    }
    ::operator delete(plain, size);
    ::operator delete[](array);
    ::operator delete(quiet, std::nothrow);
  }
  volatile std::size_t too_large = SIZE_MAX - 8;  // read at run time, not flagged at build
  EXPECT_EQ(::operator new(too_large, std::nothrow), nullptr);
  EXPECT_THROW((void)::operator new(too_large / 2), std::bad_alloc);
}

}  // namespace
}  // namespace tovik::win32
