// The browser, the dashboard and the file manager: proportional text,
// photographs, gradients and soft shadows.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "apps.h"

namespace tovik::corpus {
namespace {

// Takes 85 px at scale 1: 40 for the tab strip, 44 for the toolbar and 1 for the line below.
// paint_web_page starts the page at that same offset, so the two must change together.
void browser_chrome(Canvas& c, Rect r, double s, TextSource& text) {
  const Font ui{"DejaVu Sans", 12 * s};
  c.fill({r.x, r.y, r.w, 40 * s}, 0xdee1e6);
  for (int i = 0; i < 4; ++i) {
    // Tabs are 228 px wide at a pitch of 232, which leaves 4 px between them. They end at 40 px,
    // where the white toolbar begins, so the white active tab runs into it.
    const Rect tab{r.x + 8 * s + i * 232 * s, r.y + 8 * s, 228 * s, 32 * s};
    if (i == 1) c.rounded(tab, 8 * s, 0xffffff);
    c.circle(tab.x + 18 * s, tab.y + 16 * s, 7 * s, i == 1 ? 0x1a73e8 : 0x5f6368);
    c.text(tab.x + 34 * s, tab.y + 8 * s, ui, 0x3c4043, text.title(3));
  }
  c.fill({r.x, r.y + 40 * s, r.w, 44 * s}, 0xffffff);
  for (int i = 0; i < 3; ++i) c.circle(r.x + (24 + 34 * i) * s, r.y + 62 * s, 8 * s, 0x5f6368);
  // The radius is half the height, which makes both ends of the address field semicircles.
  c.rounded({r.x + 120 * s, r.y + 46 * s, r.w - 240 * s, 32 * s}, 16 * s, 0xf1f3f4);
  c.text(r.x + 150 * s, r.y + 53 * s, {"DejaVu Sans", 14 * s}, 0x202124,
         "news.example.org/" + text.word() + "/" + text.word() + "-" + text.word());
  c.fill({r.x, r.y + 84 * s, r.w, 1 * s}, 0xdadce0);
}

// Paragraphs of body text down to `bottom`; returns where they stop.
double article(Canvas& c, double x, double y, double w, double bottom, double s, TextSource& text,
               std::uint32_t& photo_seed) {
  const Font body{"DejaVu Serif", 18 * s}, heading{"DejaVu Sans", 26 * s, true};
  // Only the start of a block is checked against `bottom`, so the last one may run past it and is
  // cut by the caller's clip. Each branch must add to y, or the loop would not end.
  while (y < bottom) {
    if (text.chance(20)) {
      y += c.paragraph(x, y, w, heading, 0x202124, text.title(4)) + 12 * s;
    } else if (text.chance(15)) {
      // The counter belongs to the caller, so pictures painted after the article carry on with
      // unused seeds.
      c.photo({x, y, w, w * 0.5}, 6 * s, photo_seed++);
      y += w * 0.5 + 10 * s;
      y += c.paragraph(x, y, w, {"DejaVu Sans", 14 * s}, 0x70757a, text.sentence(12)) + 20 * s;
    } else {
      std::string p;
      // The number of sentences is drawn once, in the initialiser; in the condition it would be
      // drawn anew on every turn.
      for (int i = 0, n = 3 + static_cast<int>(text.below(4)); i < n; ++i)
        p += text.sentence(8 + static_cast<int>(text.below(12))) + " ";
      y += c.paragraph(x, y, w, body, 0x3c4043, p) + 18 * s;
    }
  }
  return y;
}

}  // namespace

// Paints the browser frame, the site header, the main column and then the sidebar. Text and photo
// seeds come from shared counters, so how many blocks the article paints also decides what the
// sidebar shows.
void paint_web_page(Canvas& c, Rect r, double s, std::uint32_t seed) {
  Canvas::Clip clip(c, r);
  TextSource text(seed);
  // Page seed 3 starts its photos at 48, and each picture then takes the next number. The
  // multiplication wraps for large seeds, which is well defined for unsigned values.
  std::uint32_t photo_seed = seed * 16;
  c.fill(r, 0xffffff);
  browser_chrome(c, r, s, text);
  const double top = r.y + 85 * s;
  // site header
  c.fill({r.x, top, r.w, 64 * s}, 0x1f2937);
  c.circle(r.x + 40 * s, top + 32 * s, 16 * s, 0xf59e0b);
  c.text(r.x + 66 * s, top + 18 * s, {"DejaVu Sans", 22 * s, true}, 0xffffff,
         "The " + text.title(1));
  for (int i = 0; i < 6; ++i)
    c.text(r.x + r.w * 0.45 + i * 120 * s, top + 22 * s, {"DejaVu Sans", 15 * s}, 0xd1d5db,
           text.title(1));
  // The content is centred, at most 1280 px wide, with at least 40 px free on both sides. A window
  // of 1920 px at scale 1 gives min(1840, 1280) = 1280 and left = 320.
  const double content = std::min(r.w - 80 * s, 1280 * s), left = r.x + (r.w - content) / 2;
  // For a content width of 1280 the main column gets 870.4 px, the gap 40 and the sidebar the
  // remaining 369.6.
  const double main_w = content * 0.68, side_x = left + main_w + 40 * s,
               side_w = content - main_w - 40 * s;
  // The 64 px site header plus 32 px of space. The sidebar starts from the same sum, so the tops
  // of both columns line up.
  double y = top + 96 * s;
  // The title may wrap, so what follows is placed by the height it really took.
  y += c.paragraph(left, y, main_w, {"DejaVu Serif", 40 * s, true}, 0x111827, text.title(6)) +
       12 * s;
  c.circle(left + 18 * s, y + 18 * s, 18 * s, 0x9ca3af);
  c.text(left + 46 * s, y + 8 * s, {"DejaVu Sans", 14 * s}, 0x6b7280,
         "By " + text.title(2) + "  \u00b7  14 January 2025  \u00b7  8 min read");
  y += 56 * s;
  c.photo({left, y, main_w, main_w * 0.56}, 8 * s, photo_seed++);
  y += main_w * 0.56 + 28 * s;
  article(c, left, y, main_w, r.y + r.h, s, text, photo_seed);
  // sidebar: related stories with thumbnails, then a card grid
  double sy = top + 96 * s;
  c.text(side_x, sy, {"DejaVu Sans", 18 * s, true}, 0x111827, "Related");
  sy += 40 * s;
  // Thumbnails of 96 px at a pitch of 110 leave 14 px between stories. sy keeps its value after
  // the loop, and the cards continue from there.
  for (int i = 0; i < 6; ++i, sy += 110 * s) {
    c.photo({side_x, sy, 96 * s, 96 * s}, 6 * s, photo_seed++);
    c.paragraph(side_x + 112 * s, sy, side_w - 112 * s, {"DejaVu Sans", 15 * s, true}, 0x1f2937,
                text.sentence(7));
  }
  // Cards are 0.8 of the sidebar's width high and follow at 0.9, so the gap is a tenth of the
  // width. The last card may run over the bottom edge and is clipped.
  for (; sy < r.y + r.h; sy += side_w * 0.9) {
    // The shadow also darkens the area under the card itself, so it has to be painted before the
    // card.
    c.shadow({side_x, sy, side_w, side_w * 0.8}, 10 * s, 16 * s, 0.18);
    c.rounded({side_x, sy, side_w, side_w * 0.8}, 10 * s, 0xffffff);
    c.photo({side_x, sy, side_w, side_w * 0.45}, 10 * s, photo_seed++);
    c.paragraph(side_x + 14 * s, sy + side_w * 0.5, side_w - 28 * s, {"DejaVu Sans", 14 * s},
                0x4b5563, text.sentence(14));
  }
}

// Places its parts from the top down: four figures, then a chart beside a donut, then a table that
// takes the height left over. Rectangles are derived from earlier ones, so a change to card_h or
// to the chart's height moves everything below.
void paint_dashboard(Canvas& c, Rect r, double s, std::uint32_t seed) {
  Canvas::Clip clip(c, r);
  TextSource text(seed);
  const Font ui{"DejaVu Sans", 14 * s}, small{"DejaVu Sans", 12 * s},
      big{"DejaVu Sans", 30 * s, true};
  c.gradient(r, 0, 0x1c2030, 0x10121a);
  const double side = 250 * s;
  c.fill({r.x, r.y, side, r.h}, 0x151823);
  c.circle(r.x + 36 * s, r.y + 40 * s, 14 * s, 0x8b7cf6);
  c.text(r.x + 60 * s, r.y + 28 * s, {"DejaVu Sans", 18 * s, true}, 0xffffff, text.title(1));
  for (int i = 0; i < 9; ++i) {
    const double y = r.y + (100 + 46 * i) * s;
    // The highlight goes down first, because the icon and the label are painted over it.
    if (i == 2) {
      c.shadow({r.x + 14 * s, y - 8 * s, side - 28 * s, 38 * s}, 8 * s, 12 * s, 0.5);
      c.gradient({r.x + 14 * s, y - 8 * s, side - 28 * s, 38 * s}, 8 * s, 0x7c6cf0, 0x5a4bd4);
    }
    c.rounded({r.x + 30 * s, y + 2 * s, 16 * s, 16 * s}, 4 * s, i == 2 ? 0xffffff : 0x6b7185);
    c.text(r.x + 58 * s, y, ui, i == 2 ? 0xffffff : 0xa3a8bb, text.title(1));
  }
  // Margins of 32 px on both sides of the main area: a window 1600 px wide gives x0 = 282 (when
  // r.x is 0) and w = 1286.
  const double x0 = r.x + side + 32 * s, w = r.w - side - 64 * s;
  c.rounded({x0, r.y + 24 * s, w * 0.4, 40 * s}, 20 * s, 0x232738);
  c.text(x0 + 20 * s, r.y + 34 * s, ui, 0x6b7185, "Search " + text.word() + "\u2026");
  c.circle(x0 + w - 20 * s, r.y + 44 * s, 20 * s, 0xe0a370);
  // four figures with sparklines
  const double card_w = (w - 3 * 24 * s) / 4, card_y = r.y + 96 * s, card_h = 150 * s;
  const std::uint32_t accents[] = {0x8b7cf6, 0x34d399, 0xf59e0b, 0xf472b6};
  for (int i = 0; i < 4; ++i) {
    const Rect card{x0 + i * (card_w + 24 * s), card_y, card_w, card_h};
    c.shadow(card, 14 * s, 28 * s, 0.55);
    c.gradient(card, 14 * s, 0x272b3d, 0x1e2130);
    c.text(card.x + 20 * s, card.y + 18 * s, small, 0x9097ad, text.title(2));
    c.text(card.x + 20 * s, card.y + 40 * s, big, 0xffffff,
           std::to_string(text.below(90000)) + "." + std::to_string(text.below(10)) + "k");
    std::vector<double> pts;
    double v = 0.5;
    // 25 points for 24 steps, so the first and the last lie exactly on the card's inner margins.
    for (int k = 0; k <= 24; ++k) {
      // A random walk. The cast comes before the subtraction so that a draw under 48 gives a
      // negative step; a draw of 70 moves v up by 22 / 220 = 0.1. The clamp keeps the line off the
      // card's text and bottom edge.
      v = std::clamp(v + (static_cast<double>(text.below(100)) - 48) / 220, 0.1, 0.9);
      pts.push_back(card.x + 20 * s + k * (card.w - 40 * s) / 24);
      // y grows downwards, so a larger v is subtracted: v = 0.5 lies 25 px above the base line, v
      // = 0.9 lies 45 px above it.
      pts.push_back(card.y + card.h - 16 * s - v * 50 * s);
    }
    c.chart(pts, card.y + card.h - 12 * s, accents[i], 2 * s);
  }
  // a large chart with two series over a grid
  const Rect chart{x0, card_y + card_h + 28 * s, w * 0.66, r.h * 0.42};
  c.shadow(chart, 14 * s, 28 * s, 0.55);
  c.gradient(chart, 14 * s, 0x242838, 0x1b1e2b);
  c.text(chart.x + 24 * s, chart.y + 20 * s, {"DejaVu Sans", 17 * s, true}, 0xffffff,
         text.title(3));
  // Leaves 60 px on the left for the axis labels, 30 on the right, 70 above for the title and 40
  // below.
  const Rect plot{chart.x + 60 * s, chart.y + 70 * s, chart.w - 90 * s, chart.h - 110 * s};
  for (int g = 0; g <= 5; ++g) {
    const double gy = plot.y + g * plot.h / 5;
    // Rounded to a whole pixel, since a thin line between two pixel rows would be smeared over
    // both. The labels run from 100k at g = 0 down to 0k at g = 5.
    c.fill({plot.x, std::round(gy), plot.w, 1 * s}, 0xffffff, 0.07);
    c.text(chart.x + 16 * s, gy - 8 * s, small, 0x6b7185, std::to_string((5 - g) * 20) + "k");
  }
  for (int series = 0; series < 2; ++series) {
    std::vector<double> pts;
    // The series start at 0.4 and 0.6 of the height; the second is painted over the first.
    double v = 0.4 + 0.2 * series;
    for (int k = 0; k <= 60; ++k) {
      v = std::clamp(v + (static_cast<double>(text.below(100)) - 49) / 300, 0.05, 0.95);
      pts.push_back(plot.x + k * plot.w / 60);
      pts.push_back(plot.y + plot.h * (1 - v));
    }
    c.chart(pts, plot.y + plot.h, accents[series], 3 * s);
  }
  // a donut and a table
  const Rect side_card{chart.x + chart.w + 24 * s, chart.y, w - chart.w - 24 * s, chart.h};
  c.shadow(side_card, 14 * s, 28 * s, 0.55);
  c.gradient(side_card, 14 * s, 0x242838, 0x1b1e2b);
  const double cx = side_card.x + side_card.w / 2, cy = side_card.y + side_card.h * 0.45;
  const double radius = std::min(side_card.w, side_card.h) * 0.3;
  // Full discs, largest first, each covering the middle of the one before. Their radii are 1,
  // 0.8875, 0.775 and 0.6625 of `radius`; with the 0.55 disc on top, four concentric rings of
  // equal width remain.
  for (int i = 3; i >= 0; --i) c.circle(cx, cy, radius * (0.55 + 0.45 * (i + 1) / 4.0), accents[i]);
  c.circle(cx, cy, radius * 0.55, 0x20232f);
  c.text(cx - 40 * s, cy - 16 * s, big, 0xffffff, "72%");
  // The 52 px are the 28 px gap above the table and a 24 px margin below it.
  const Rect table{x0, chart.y + chart.h + 28 * s, w, r.y + r.h - chart.y - chart.h - 52 * s};
  c.shadow(table, 14 * s, 28 * s, 0.55);
  c.rounded(table, 14 * s, 0x1f2230);
  // A row is painted only if its 40 px, down to the separator, fit into the table.
  for (double y = table.y + 20 * s; y + 40 * s < table.y + table.h; y += 44 * s) {
    c.circle(table.x + 36 * s, y + 14 * s, 14 * s, accents[text.below(4)]);
    c.text(table.x + 64 * s, y + 4 * s, ui, 0xe5e7eb, text.title(2));
    c.text(table.x + table.w * 0.3, y + 4 * s, ui, 0x9097ad, text.sentence(4));
    // Drawn once and kept, so that the pill, the text colour and the word agree.
    const bool ok = text.chance(70);
    c.rounded({table.x + table.w * 0.7, y + 2 * s, 90 * s, 24 * s}, 12 * s,
              ok ? 0x14532d : 0x7f1d1d);
    c.text(table.x + table.w * 0.7 + 14 * s, y + 6 * s, small, ok ? 0x4ade80 : 0xfca5a5,
           ok ? "Active" : "Failed");
    c.text(table.x + table.w * 0.85, y + 4 * s, ui, 0xe5e7eb,
           "$" + std::to_string(text.below(99999)));
    c.fill({table.x + 20 * s, y + 40 * s, table.w - 40 * s, 1 * s}, 0xffffff, 0.05);
  }
}

void paint_files(Canvas& c, Rect r, double s, std::uint32_t seed) {
  Canvas::Clip clip(c, r);
  TextSource text(seed);
  const Font ui{"DejaVu Sans", 13 * s};
  c.fill(r, 0xffffff);
  c.fill({r.x, r.y, r.w, 48 * s}, 0xf3f3f3);
  c.rounded({r.x + r.w * 0.3, r.y + 8 * s, r.w * 0.45, 32 * s}, 4 * s, 0xffffff);
  c.text(r.x + r.w * 0.3 + 12 * s, r.y + 15 * s, ui, 0x202020,
         "Home \u203a Projects \u203a " + text.title(1));
  const double side = 200 * s;
  // Starts 48 px down with the full window height, so it overshoots the bottom; the clip removes
  // the excess, as it does at the right edge for the row bands below.
  c.fill({r.x, r.y + 48 * s, side, r.h}, 0xf7f7f7);
  for (int i = 0; i < 10; ++i) {
    c.rounded({r.x + 16 * s, r.y + (66 + 32 * i) * s, 16 * s, 14 * s}, 2 * s, 0xe8b73a);
    c.text(r.x + 42 * s, r.y + (64 + 32 * i) * s, ui, 0x202020, text.title(1));
  }
  const double x0 = r.x + side + 16 * s;
  c.text(x0 + 32 * s, r.y + 60 * s, ui, 0x606060, "Name");
  c.text(x0 + (r.w - side) * 0.5, r.y + 60 * s, ui, 0x606060, "Date modified");
  c.text(x0 + (r.w - side) * 0.75, r.y + 60 * s, ui, 0x606060, "Size");
  const std::uint32_t kinds[] = {0xe8b73a, 0x4f8ef7, 0x5bb974, 0xd9534f, 0x9aa0a6};
  int row = 0;
  for (double y = r.y + 88 * s; y < r.y + r.h; y += 30 * s, ++row) {
    if (row % 2) c.fill({x0 - 8 * s, y - 4 * s, r.w, 30 * s}, 0xf6f8fa);
    // Row 5 is odd and has a stripe already, so the selection must be painted after it.
    if (row == 5) c.fill({x0 - 8 * s, y - 4 * s, r.w, 30 * s}, 0xcce8ff);
    c.rounded({x0, y + 2 * s, 18 * s, 16 * s}, 3 * s, kinds[text.below(5)]);
    c.text(x0 + 32 * s, y, ui, 0x202020, text.file_name());
    // Hours and minutes are both offset by 10, which keeps them at two digits without padding.
    c.text(x0 + (r.w - side) * 0.5, y, ui, 0x606060,
           "14/01/2025 " + std::to_string(10 + text.below(13)) + ":" +
               std::to_string(10 + text.below(50)));
    c.text(x0 + (r.w - side) * 0.75, y, ui, 0x606060, std::to_string(text.below(9000)) + " KB");
  }
}

}  // namespace tovik::corpus
