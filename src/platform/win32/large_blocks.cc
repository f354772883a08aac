// tovik.exe's operator new and delete: the C runtime's heap, with the large blocks
// that are freed kept for reuse (block_reuse.h says why). Linked into the programs
// themselves, never into a library, so that it replaces the standard library's pair
// program-wide. The over-aligned forms stay the standard library's own: they use
// _aligned_malloc and _aligned_free and never meet these.
#include "platform/win32/large_blocks.h"

#include <windows.h>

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
  }
  for (std::size_t i = 0; i < released.count; ++i) std::free(released.blocks[i].block);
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
