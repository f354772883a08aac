// What tovik.exe's operator new and delete (large_blocks.cc, linked into the program
// only) offer the program beside themselves.
#pragma once

namespace tovik::win32 {

/// Frees the large blocks kept for reuse; the next large allocation maps fresh pages.
void release_kept_blocks() noexcept;

/// Maps again, with every page touched, blocks of the sizes the last
/// `release_kept_blocks` freed, and keeps them for reuse: under Wine each fresh page
/// costs a fault on first use, which a capture's store would otherwise pay (a 4K
/// store 39 ms instead of 13). Sizes that are kept already are skipped.
void warm_released_blocks() noexcept;

}  // namespace tovik::win32
