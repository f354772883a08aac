// tovik.exe's operator new and delete: the C runtime's heap, with the large blocks
// that are freed kept for reuse (block_reuse.h says why). Linked into the programs
// themselves, never into a library, so that it replaces the standard library's pair
// program-wide. The over-aligned forms stay the standard library's own: they use
// _aligned_malloc and _aligned_free and never meet these.
#include "platform/win32/large_blocks.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/win32/block_reuse.h"

namespace {

using tovik::win32::BlockReuse;

// Each block starts with its own size, which keeps the 16-byte alignment that
// operator new promises on x86-64.
constexpr std::size_t kHeader = 16;
constexpr std::size_t kSmallestKept = tovik::win32::BlockReuseLimits{}.smallest;

// Constant-initialised: operator new runs before any dynamic initialiser.
SRWLOCK g_lock = SRWLOCK_INIT;
constinit BlockReuse g_reuse;
// The sizes of the blocks the last release freed, for warm_released_blocks.
constinit std::array<std::size_t, BlockReuse::kSlots + 1> g_released_sizes{};

class Locked {
 public:
  Locked() { ::AcquireSRWLockExclusive(&g_lock); }
  ~Locked() { ::ReleaseSRWLockExclusive(&g_lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

void* allocate(std::size_t size) noexcept {
  if (size > SIZE_MAX - kHeader) return nullptr;
  std::size_t capacity = size + kHeader;
  void* block = nullptr;
  if (capacity >= kSmallestKept) {
    const Locked locked;
    block = g_reuse.take(capacity, &capacity);
  }
  if (!block) block = std::malloc(capacity);
  if (!block) return nullptr;
  *static_cast<std::size_t*>(block) = capacity;
  return static_cast<char*>(block) + kHeader;
}

void release(void* pointer) noexcept {
  if (!pointer) return;
  void* block = static_cast<char*>(pointer) - kHeader;
  const std::size_t capacity = *static_cast<std::size_t*>(block);
  if (capacity < kSmallestKept) return std::free(block);
  BlockReuse::Released released;
  {
    const Locked locked;
    released = g_reuse.offer(block, capacity);
  }
  for (std::size_t i = 0; i < released.count; ++i) std::free(released.blocks[i].block);
}

void* allocate_or_throw(std::size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* pointer = allocate(size)) return pointer;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* allocate_or_null(std::size_t size) noexcept {
  try {
    return allocate_or_throw(size);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void tovik::win32::release_kept_blocks() noexcept {
  BlockReuse::Released released;
  {
    const Locked locked;
    released = g_reuse.release_all();
    // A release with nothing kept (no capture since the last) keeps the sizes before it.
    if (released.count > 0) {
      g_released_sizes = {};
      for (std::size_t i = 0; i < released.count; ++i)
        g_released_sizes[i] = released.blocks[i].capacity;
    }
  }
  for (std::size_t i = 0; i < released.count; ++i) std::free(released.blocks[i].block);
}

void tovik::win32::warm_released_blocks() noexcept {
  std::array<std::size_t, BlockReuse::kSlots + 1> sizes;
  {
    const Locked locked;
    sizes = g_released_sizes;
  }
  SYSTEM_INFO system{};
  ::GetSystemInfo(&system);
  const std::size_t page = system.dwPageSize ? system.dwPageSize : 4096;
  for (const std::size_t capacity : sizes) {
    if (capacity == 0) continue;
    {
      const Locked locked;
      std::size_t kept = 0;
      if (void* there = g_reuse.take(capacity, &kept)) {
        // Already kept: put it back as it was.
        const auto back = g_reuse.offer(there, kept);
        for (std::size_t i = 0; i < back.count; ++i) std::free(back.blocks[i].block);
        continue;
      }
    }
    auto* block = static_cast<volatile char*>(std::malloc(capacity));
    if (!block) return;
    for (std::size_t at = 0; at < capacity; at += page) block[at] = 0;
    BlockReuse::Released released;
    {
      const Locked locked;
      released = g_reuse.offer(const_cast<char*>(block), capacity);
    }
    for (std::size_t i = 0; i < released.count; ++i) std::free(released.blocks[i].block);
  }
}

void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
