/*
 * Checks where a 320 by 156 card is placed on a set of monitor work areas. Both tests run a table
 * of rows through one function: the first picks a position from the pointer, the second decides
 * whether a card already placed may stay. Rows expecting a recentred card share the same
 * arithmetic, so a change to the card size or to the shared areas shifts the expected points in
 * both tables.
 */
#include "core/page/card_placement.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovik {
namespace {

using Areas = std::vector<ScreenRect>;

// Two monitors side by side; the right one is taller and has its taskbar at the top.
const Areas kTwo = {{0, 0, 1920, 1040}, {1920, 40, 2560, 1400}};

// On the left monitor the centre is ((1920 - 320) / 2, (1040 - 156) / 2) = (800, 442); other areas
// add their own origin. The 300 by 100 area would give negative offsets, so its origin is expected
// instead.
TEST(CardPosition, CentredOnTheWorkAreaThatHoldsThePointer) {
  const struct {
    const char* name;
    Areas areas;
    ScreenPoint pointer;
    // Empty means there is nowhere to place the card; {0, 0} is a real position, as the small
    // area's row shows.
    std::optional<ScreenPoint> expected;
  } cases[] = {
      {"left monitor", kTwo, {100, 900}, ScreenPoint{800, 442}},
      {"right monitor", kTwo, {3000, 700}, ScreenPoint{1920 + 1120, 40 + 622}},
      {"on the first pixel of the right one", kTwo, {1920, 40}, ScreenPoint{3040, 662}},
      {"on the right one's taskbar: the nearest area", kTwo, {3000, 10}, ScreenPoint{3040, 662}},
      {"beyond every monitor: the nearest", kTwo, {-500, 5000}, ScreenPoint{800, 442}},
      {"a monitor left of the main one",
       {{-1280, 0, 1280, 1024}, {0, 0, 1920, 1080}},
       {-5, 3},
       ScreenPoint{-800, 434}},
      {"an area smaller than the card", {{0, 0, 300, 100}}, {10, 10}, ScreenPoint{0, 0}},
      {"empty areas are skipped",
       {{0, 0, 0, 0}, {10, 20, 640, 480}},
       {0, 0},
       ScreenPoint{170, 182}},
      {"no monitor at all", {}, {0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(card_position(c.areas, c.pointer, 320, 156), c.expected) << c.name;
  }
}

TEST(CardKeptOnScreen, StaysWhileWhollyOnAMonitorAndComesBackOtherwise) {
  const struct {
    const char* name;
    Areas areas;
    // Touching an edge still counts as inside: 4160 + 320 = 4480 = 1920 + 2560, the right
    // monitor's right edge.
    ScreenRect card;
    std::optional<ScreenPoint> expected;
  } cases[] = {
      {"dragged to a corner of the right monitor",
       kTwo,
       {4160, 1120, 320, 156},
       ScreenPoint{4160, 1120}},
      {"the right monitor went: centred where the pointer is",
       {kTwo[0]},
       {3000, 600, 320, 156},
       ScreenPoint{800, 442}},
      {"half over the edge", {kTwo[0]}, {1700, 100, 320, 156}, ScreenPoint{800, 442}},
      {"across two monitors", kTwo, {1800, 100, 320, 156}, ScreenPoint{800, 442}},
      {"no monitor", {}, {0, 0, 320, 156}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The pointer stays at (50, 50), on the left monitor, so each recentred row expects (800, 442)
    // wherever the card was.
    EXPECT_EQ(card_kept_on_screen(c.areas, c.card, {50, 50}), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tovik
