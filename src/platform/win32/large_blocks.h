// What tovik.exe's operator new and delete (large_blocks.cc, linked into the program
// only) offer the program beside themselves.
#pragma once

namespace tovik::win32 {

/// Frees the large blocks kept for reuse; the next large allocation maps fresh pages.
void release_kept_blocks() noexcept;

}  // namespace tovik::win32
