// The editor and the terminal: dense monospaced text in syntax colours.
#include <algorithm>
#include <string>

#include "apps.h"

namespace tovik::corpus {
namespace {

// Dark editor theme colours, by Tone.
constexpr TonePalette kEditorTones = {0xd4d4d4, 0x569cd6, 0x4ec9b0, 0xdcdcaa, 0xce9178,
                                      0xb5cea8, 0x6a9955, 0xd4d4d4, 0xc586c0, 0x808080};
// A terminal's sixteen-colour palette, by Tone.
constexpr TonePalette kTerminalTones = {0xcccccc, 0x3b8eea, 0xe5e510, 0x23d18b, 0xf14c4c,
                                        0x29b8db, 0x666666, 0xcccccc, 0xd670d6, 0x8a8a8a};

// Fills the panel with rows 22 px apart at scale 1, stopping before a row that would not fit
// whole. The same source goes on to the tabs and the breadcrumb, so an extra draw here changes
// their text too.
void file_tree(Canvas& c, Rect r, double s, TextSource& text) {
  const Font ui{"DejaVu Sans", 13 * s};
  c.text(r.x + 20 * s, r.y + 10 * s, {"DejaVu Sans", 11 * s}, 0xbbbbbb, "EXPLORER");
  int depth = 0;
  for (double y = r.y + 40 * s; y + 22 * s < r.y + r.h; y += 22 * s) {
    const bool folder = text.chance(22);
    const double x = r.x + (14 + 14 * depth) * s;
    if (text.chance(4)) c.fill({r.x, y - 2 * s, r.w, 22 * s}, 0x37373d);
    if (folder) c.text(x, y, ui, 0xc5c5c5, "\u25be");
    c.rounded({x + 14 * s, y + 3 * s, 11 * s, 12 * s}, 2 * s, folder ? 0xdcb67a : 0x519aba);
    c.text(x + 30 * s, y, ui, 0xcccccc, folder ? text.word() : text.file_name());
    // A folder puts the next row one level deeper, at most 5; after a file the tree may step back
    // one level, never below 0. Depth 2 starts its row at 14 + 14 * 2 = 42 px.
    depth = folder ? std::min(depth + 1, 5) : text.chance(15) ? std::max(depth - 1, 0) : depth;
  }
}

// Lays tabs side by side until the strip is full or six are drawn; the last one may cross the
// right edge, where the clip set by paint_editor cuts it.
void tabs(Canvas& c, Rect r, double s, TextSource& text) {
  const Font ui{"DejaVu Sans", 13 * s};
  c.fill(r, 0x252526);
  double x = r.x;
  for (int i = 0; i < 6 && x < r.x + r.w; ++i) {
    const std::string name = text.file_name();
    // The 56 px beside the name hold 14 px before it and 42 px after it. The cross starts 24 px
    // from the right edge, which leaves 18 px between name and cross.
    const double w = c.measure(ui, name) + 56 * s;
    c.fill({x, r.y, w, r.h}, i == 1 ? 0x1e1e1e : 0x2d2d2d);
    if (i == 1) c.fill({x, r.y, w, 2 * s}, 0x0078d4);
    c.text(x + 14 * s, r.y + (r.h - 16 * s) / 2, ui, i == 1 ? 0xffffff : 0x969696, name);
    c.text(x + w - 24 * s, r.y + (r.h - 16 * s) / 2, ui, 0x969696, "\u00d7");
    // The single pixel is not scaled; it lets the darker strip show as a separator.
    x += w + 1;
  }
}

// Each code line drawn small as blocks of its colours, as editors show a map of the file.
void minimap(Canvas& c, Rect r, double s, std::uint32_t seed) {
  TextSource text(seed);
  int depth = 1;
  for (double y = r.y + 4 * s; y < r.y + r.h; y += 3 * s) {
    const Line line = text.code_line(depth);
    double x = r.x + 6 * s;
    for (const auto& span : line) {
      // The width is estimated at 1.2 px for each byte of the span, not measured, so ten bytes
      // make a bar 12 px wide at scale 1.
      const double w = static_cast<double>(span.text.size()) * 1.2 * s;
      // A span of spaces paints nothing but still moves x, which keeps the indentation visible.
      if (span.text.find_first_not_of(' ') != std::string::npos)
        c.fill({x, y, w, 2 * s}, kEditorTones[static_cast<std::size_t>(span.tone)], 0.55);
      x += w;
    }
    // The last span sets the depth of the next line: one ending in "{" opens a level, one that is
    // exactly "}" closes one, within 1 to 6. back() requires that code_line returns at least one
    // span.
    depth = std::clamp(
        depth + (line.back().text.ends_with("{") ? 1 : 0) - (line.back().text == "}" ? 1 : 0), 1,
        6);
  }
  // The visible part of the file, a faint band from 20 % to 32 % of the height.
  c.fill({r.x, r.y + r.h * 0.2, r.w, r.h * 0.12}, 0xffffff, 0.06);
}

void code(Canvas& c, Rect r, double s, std::uint32_t seed) {
  const Font mono{"DejaVu Sans Mono", 14 * s};
  const double line_h = 20 * s, gutter = 64 * s;
  TextSource text(seed);
  int depth = 1, number = 1 + static_cast<int>(text.below(300));
  const int current = 9 + static_cast<int>(text.below(20));
  for (double y = r.y + 4 * s; y < r.y + r.h; y += line_h, ++number) {
    // Rows start 4 px down with a 20 px pitch, so the quotient is n + 0.2 (row 3: 64 / 20 = 3.2).
    // That margin keeps the truncation right when the repeated additions to y round slightly.
    const int row = static_cast<int>((y - r.y) / line_h);
    if (row == current) c.fill({r.x + gutter, y, r.w - gutter, line_h}, 0x2a2d2e);
    // A selection over the four rows current + 5 to current + 8. It is painted before the text so
    // that the glyphs stay on top.
    if (row > current + 4 && row < current + 9)
      c.fill({r.x + gutter, y, r.w * 0.4, line_h}, 0x264f78);
    const std::string n = std::to_string(number);
    const double nw = c.measure(mono, n);
    // Right-aligned by the measured width: numbers of any length end 18 px before the gutter's
    // edge.
    c.text(r.x + gutter - 18 * s - nw, y + 1 * s, mono, row == current ? 0xc6c6c6 : 0x858585, n);
    const Line line = text.code_line(depth);
    c.spans(r.x + gutter + 8 * s, y + 1 * s, mono, line, kEditorTones);
    // Updated after the line is painted, so an opening brace indents the following line, not its
    // own. The guides below already use the new depth: depth 3 draws two, 16.8 and 33.6 px right
    // of where the text starts.
    depth = std::clamp(
        depth + (line.back().text.ends_with("{") ? 1 : 0) - (line.back().text == "}" ? 1 : 0), 1,
        6);
    // indentation guides
    for (int d = 1; d < depth; ++d)
      c.fill({r.x + gutter + 8 * s + d * 2 * 8.4 * s, y, 1, line_h}, 0x404040);
  }
}

}  // namespace

// Paints back to front, since later fills cover earlier ones. The tree, the tabs and the
// breadcrumb draw from one source in that order, while the code and the minimap each build their
// own from seed + 1.
void paint_editor(Canvas& c, Rect r, double s, std::uint32_t seed) {
  Canvas::Clip clip(c, r);
  TextSource text(seed);
  const double bar = 48 * s, side = 260 * s, tab_h = 35 * s, status = 22 * s, map = 110 * s;
  c.fill(r, 0x1e1e1e);
  c.fill({r.x, r.y, bar, r.h - status}, 0x333333);
  for (int i = 0; i < 6; ++i)
    c.rounded({r.x + 12 * s, r.y + 14 * s + i * 50 * s, 24 * s, 24 * s}, 5 * s,
              i == 0 ? 0xe7e7e7 : 0x858585);
  c.fill({r.x + bar, r.y, side, r.h - status}, 0x252526);
  file_tree(c, {r.x + bar, r.y, side, r.h - status}, s, text);
  const double ex = r.x + bar + side, ew = r.w - bar - side;
  tabs(c, {ex, r.y, ew, tab_h}, s, text);
  c.text(ex + 16 * s, r.y + tab_h + 4 * s, {"DejaVu Sans", 12 * s}, 0xa9a9a9,
         "src \u203a " + text.word() + " \u203a " + text.file_name());
  // Below the tabs (35 px) and the breadcrumb row (24 px), above the status bar and left of the
  // minimap.
  const Rect body{ex, r.y + tab_h + 24 * s, ew - map, r.h - tab_h - 24 * s - status};
  code(c, body, s, seed + 1);
  minimap(c, {ex + ew - map, body.y, map, body.h}, s, seed + 1);
  c.fill({ex + ew - 14 * s, body.y + body.h * 0.1, 10 * s, body.h * 0.2}, 0x797979, 0.4);
  // Must come after the code and the minimap: their loops only check where a row starts, so the
  // last one can stick out below the body, and this bar covers it.
  c.fill({r.x, r.y + r.h - status, r.w, status}, 0x007acc);
  const Font small{"DejaVu Sans", 12 * s};
  c.text(r.x + 12 * s, r.y + r.h - status + 3 * s, small, 0xffffff,
         "\u2387 main*  \u2297 0  \u26a0 3");
  c.text(r.x + r.w - 380 * s, r.y + r.h - status + 3 * s, small, 0xffffff,
         "Ln 42, Col 17   Spaces: 2   UTF-8   LF   C++   Linux");
}

void paint_terminal(Canvas& c, Rect r, double s, std::uint32_t seed) {
  Canvas::Clip clip(c, r);
  TextSource text(seed);
  const Font mono{"DejaVu Sans Mono", 12 * s};
  // measure() returns whole pixels, so the average over ten digits keeps a fraction that a single
  // character would lose: 72 px gives 7.2.
  const double char_w = c.measure(mono, "0123456789") / 10, line_h = 15 * s, status = line_h;
  c.fill(r, 0x1a1a1a);
  // tmux-like panes: one on the left, two stacked on the right
  const double half = std::round(r.w * 0.55), mid = std::round((r.h - status) * 0.6);
  // The panes leave 2 px free around each divider. With r.w = 1000, half is 550: the left pane
  // ends at 549 and the right ones begin at 551.
  const Rect panes[] = {{r.x, r.y, half - 1, r.h - status},
                        {r.x + half + 1, r.y, r.w - half - 1, mid - 1},
                        {r.x + half + 1, r.y + mid + 1, r.w - half - 1, r.h - status - mid - 1}};
  c.fill({r.x + half - 1, r.y, 2 * s, r.h - status}, 0x23d18b);
  c.fill({r.x + half, r.y + mid - 1, r.w - half, 2 * s}, 0x4e4e4e);
  for (const Rect& p : panes) {
    // Narrows the window's clip to this pane and is undone at the end of each turn, before the
    // status bar is painted.
    Canvas::Clip pane(c, p);
    // Columns between margins of 4 px on both sides, rounded down: (549 - 8) / 7.2 gives 75.
    const int cols = static_cast<int>((p.w - 8 * s) / char_w);
    double y = p.y + 2 * s;
    // Stops while one more line still fits, and y stays there for the prompt. In a pane 100 px
    // high the output ends with the line at 62 and the prompt takes 77 to 92.
    for (; y + 2 * line_h < p.y + p.h; y += line_h) {
      // The step of the loop still runs, so this leaves a blank line.
      if (text.chance(6)) continue;
      c.spans(p.x + 4 * s, y, mono, text.terminal_line(cols), kTerminalTones);
    }
    const Line prompt = {{"me@dev", Tone::Function},
                         {":", Tone::Plain},
                         {"~/src", Tone::Keyword},
                         {"$ ", Tone::Plain}};
    // The returned width puts the cursor block directly behind the prompt.
    const double w = c.spans(p.x + 4 * s, y, mono, prompt, kTerminalTones);
    c.fill({p.x + 4 * s + w, y, char_w, line_h}, 0xcccccc);
  }
  c.fill({r.x, r.y + r.h - status, r.w, status}, 0x23d18b);
  c.text(r.x + 4 * s, r.y + r.h - status, mono, 0x000000,
         "[0] 0:bash  1:build*  2:logs-  3:" + text.word());
  c.text(r.x + r.w - 30 * char_w, r.y + r.h - status, mono, 0x000000, "\"dev\" 09:30 14-Jan-25");
}

}  // namespace tovik::corpus
