// Where the HUD card appears: the same rule on every desktop, so that a user finds it
// where the pointer is, and finds it again after a monitor has gone.
#pragma once

#include <optional>
#include <span>

namespace tovik {

struct ScreenPoint {
  int x = 0, y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
  bool contains(ScreenPoint p) const {
    return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height;
  }
  bool contains(const ScreenRect& r) const {
    return r.x >= x && r.y >= y && r.x + r.width <= x + width && r.y + r.height <= y + height;
  }
};

/// The card's top-left corner: centred on the work area (the monitor less its taskbars
/// and panels) that holds the pointer, or the one nearest to it; a card larger than
/// that area keeps to its top-left corner. Absent when there is no work area at all.
std::optional<ScreenPoint> card_position(std::span<const ScreenRect> work_areas,
                                         ScreenPoint pointer, int width, int height);

/// After the monitors changed: the card stays where it is (where the user may have
/// dragged it) while it lies wholly inside one work area, and is placed as
/// `card_position` places it otherwise. Absent: leave it alone.
std::optional<ScreenPoint> card_kept_on_screen(std::span<const ScreenRect> work_areas,
                                               const ScreenRect& card, ScreenPoint pointer);

}  // namespace tovik
