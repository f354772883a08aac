/*
 * Keeps a few freed blocks in slots so that a later request of similar size can reuse one. `offer`
 * fills a slot and returns what it displaces, `take` empties one, and kept_bytes_ must match the
 * filled slots throughout.
 */
#include "platform/win32/block_reuse.h"

namespace tovik::win32 {

void* BlockReuse::take(std::size_t size, std::size_t* capacity) {
  Slot* best = nullptr;
  for (Slot& slot : slots_) {
    if (!slot.block || slot.capacity < size || slot.capacity / 2 > size) continue;
    if (!best || slot.capacity < best->capacity) best = &slot;
  }
  if (!best) return nullptr;
  void* block = best->block;
  *capacity = best->capacity;
  kept_bytes_ -= best->capacity;
  *best = Slot{};
  return block;
}

BlockReuse::Released BlockReuse::offer(void* block, std::size_t capacity) {
  Released released;
  if (capacity < limits_.smallest || capacity > limits_.total) {
    released.blocks[released.count++] = {block, capacity};
    return released;
  }
  // Evicts the oldest block until a slot and enough bytes are free: with a 96 MiB total, 40 then
  // 30 kept and 50 offered, the 40 goes and 80 stay. It ends because empty slots can hold any
  // capacity within the total.
  for (;;) {
    Slot* empty = nullptr;
    Slot* oldest = nullptr;
    for (Slot& slot : slots_) {
      if (!slot.block) {
        empty = &slot;
      } else if (!oldest || slot.age < oldest->age) {
        oldest = &slot;
      }
    }
    if (empty && kept_bytes_ + capacity <= limits_.total) {
      *empty = Slot{block, capacity, ++clock_};
      kept_bytes_ += capacity;
      return released;
    }
    released.blocks[released.count++] = {oldest->block, oldest->capacity};
    kept_bytes_ -= oldest->capacity;
    *oldest = Slot{};
  }
}

BlockReuse::Released BlockReuse::release_all() {
  Released released;
  for (Slot& slot : slots_) {
    if (!slot.block) continue;
    released.blocks[released.count++] = {slot.block, slot.capacity};
    slot = Slot{};
  }
  kept_bytes_ = 0;
  return released;
}

}  // namespace tovik::win32
