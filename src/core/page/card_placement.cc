#include "page/card_placement.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tovik {
namespace {

// Squared distance from a point to the nearest point of a rectangle (0 inside it).
std::int64_t distance_squared(const ScreenRect& area, ScreenPoint p) {
  const std::int64_t dx = p.x < area.x                 ? area.x - p.x
                          : p.x >= area.x + area.width ? p.x - (area.x + area.width - 1)
                                                       : 0;
  const std::int64_t dy = p.y < area.y                  ? area.y - p.y
                          : p.y >= area.y + area.height ? p.y - (area.y + area.height - 1)
                                                        : 0;
  return dx * dx + dy * dy;
}

}  // namespace

std::optional<ScreenPoint> card_position(std::span<const ScreenRect> work_areas,
                                         ScreenPoint pointer, int width, int height) {
  const ScreenRect* best = nullptr;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (const ScreenRect& area : work_areas) {
    if (area.width <= 0 || area.height <= 0) continue;
    const std::int64_t distance = distance_squared(area, pointer);
    if (distance < best_distance) {
      best = &area;
      best_distance = distance;
    }
  }
  if (!best) return std::nullopt;
  return ScreenPoint{.x = best->x + std::max(0, (best->width - width) / 2),
                     .y = best->y + std::max(0, (best->height - height) / 2)};
}

std::optional<ScreenPoint> card_kept_on_screen(std::span<const ScreenRect> work_areas,
                                               const ScreenRect& card, ScreenPoint pointer) {
  const bool on_screen = std::ranges::any_of(
      work_areas, [&card](const ScreenRect& area) { return area.contains(card); });
  if (on_screen) return ScreenPoint{card.x, card.y};
  return card_position(work_areas, pointer, card.width, card.height);
}

}  // namespace tovik
