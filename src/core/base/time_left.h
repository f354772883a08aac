// The one rule for what is left of a time limit, shared by every wait that counts
// down one.
#pragma once

#include <algorithm>
#include <chrono>

namespace tovik {

/// What is left of `span` once `elapsed` has gone, rounded up to whole milliseconds
/// (a wait cut to it never ends before the limit does); never negative.
constexpr std::chrono::milliseconds time_left(std::chrono::milliseconds span,
                                              std::chrono::steady_clock::duration elapsed) {
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(span - elapsed),
                  std::chrono::milliseconds(0));
}

}  // namespace tovik
