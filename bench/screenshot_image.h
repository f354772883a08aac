// A synthetic desktop screenshot for the PNG benchmarks: flat panels with
// borders, anti-aliased text in several colours, buttons, and one smooth
// gradient (an image preview). Deterministic, so sizes compare across runs.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace tovik::bench {

// Paints a picture that depends on nothing but its size and a fixed random seed. The constructor
// first draws a set of glyph masks, then paint lays panels, text and buttons over one another from
// back to front, and every shape ends in put, which writes the pixels. Glyph shapes and text share
// one generator, so adding, dropping or reordering a single draw changes the random content after
// it. paint moves the buffer out, so a painter serves for one picture.
struct Rgb {
  std::uint8_t r, g, b;
};

class ScreenshotPainter {
 public:
  ScreenshotPainter(std::uint32_t width, std::uint32_t height)
      : width_(width), height_(height), pixels_(std::size_t{width} * height * 4, 255) {
    make_glyphs();
  }

  std::vector<std::uint8_t> paint() {
    const std::uint32_t w = width_, h = height_;
    fill({0, 0, w, h}, {243, 243, 243});
    title_bar({0, 0, w, h / 40});
    const std::uint32_t side = w / 6;
    // Given the full height h from below the title bar, this runs past the bottom edge; put drops
    // the extra rows.
    fill({0, h / 40, side, h}, {43, 43, 43});
    text_block({12, h / 40 + 16, side - 24, h - h / 40 - 32}, {220, 220, 220}, {43, 43, 43});
    const std::uint32_t x0 = side + 24, y0 = h / 40 + 24;
    // At 1920x1080: side 320, x0 344, y0 51, so cw is 764 and ch 490. The arithmetic is unsigned,
    // so the picture must be larger than the margins taken off it.
    const std::uint32_t cw = (w - x0 - 48) / 2, ch = (h - y0 - 48) / 2;
    card({x0, y0, cw, ch}, false);
    card({x0 + cw + 24, y0, cw, ch}, true);
    card({x0, y0 + ch + 24, cw * 2 + 24, ch}, false);
    return std::move(pixels_);
  }

 private:
  struct Rect {
    std::uint32_t x, y, w, h;
  };
  static constexpr int kGlyphW = 8, kGlyphH = 14, kGlyphs = 94, kLine = 20;

  void put(std::uint32_t x, std::uint32_t y, Rgb c) {
    // Clipping here lets callers pass rectangles that overhang the right or bottom edge.
    if (x >= width_ || y >= height_) return;
    std::uint8_t* p = &pixels_[(std::size_t{y} * width_ + x) * 4];
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
  }

  void fill(Rect r, Rgb c) {
    for (std::uint32_t y = r.y; y < r.y + r.h; ++y)
      for (std::uint32_t x = r.x; x < r.x + r.w; ++x) put(x, y, c);
  }

  void title_bar(Rect r) {
    for (std::uint32_t y = r.y; y < r.y + r.h; ++y) {
      // t runs from 40 to at most 69, so t + 60 still fits a byte.
      const auto t = static_cast<std::uint8_t>(40 + 30 * (y - r.y) / std::max(1u, r.h));
      fill({r.x, y, r.w, 1},
           {t, static_cast<std::uint8_t>(t + 20), static_cast<std::uint8_t>(t + 60)});
    }
    // The text blends against one colour, the gradient's middle step (t = 55), as glyph takes a
    // single background.
    text_line({r.x + 16, r.y + (r.h - kGlyphH) / 2, r.w / 3, kGlyphH}, {255, 255, 255},
              {55, 75, 115});
  }

  void card(Rect r, bool with_preview) {
    fill(r, {255, 255, 255});
    fill({r.x, r.y, r.w, 1}, {221, 221, 221});
    fill({r.x, r.y + r.h - 1, r.w, 1}, {221, 221, 221});
    fill({r.x, r.y, 1, r.h}, {221, 221, 221});
    fill({r.x + r.w - 1, r.y, 1, r.h}, {221, 221, 221});
    // The 96 rows taken off keep the text clear of the button: the body ends 72 rows above the
    // card's bottom, the button starts 60 above it.
    Rect body{r.x + 24, r.y + 24, r.w - 48, r.h - 96};
    if (with_preview) {
      gradient({body.x, body.y, body.w, body.h / 2});
      body = {body.x, body.y + body.h / 2 + 16, body.w, body.h / 2 - 16};
    }
    text_block(body, {32, 32, 32}, {255, 255, 255});
    const Rect button{r.x + r.w - 200, r.y + r.h - 60, 160, 36};
    fill(button, {0, 120, 212});
    text_line({button.x + 24, button.y + 11, 112, kGlyphH}, {255, 255, 255}, {0, 120, 212});
  }

  void gradient(Rect r) {
    for (std::uint32_t y = 0; y < r.h; ++y)
      for (std::uint32_t x = 0; x < r.w; ++x) {
        const auto u = static_cast<std::uint8_t>(255 * x / std::max(1u, r.w));
        const auto v = static_cast<std::uint8_t>(255 * y / std::max(1u, r.h));
        // u and v add as int, so the sum can't wrap; both stay below 255, which keeps blue at 1 or
        // more.
        put(r.x + x, r.y + y, {u, v, static_cast<std::uint8_t>(255 - (u + v) / 2)});
      }
  }

  void text_block(Rect r, Rgb fg, Rgb bg) {
    for (std::uint32_t y = r.y; y + kLine <= r.y + r.h; y += kLine) {
      if (next() % 7 == 0) continue;  // paragraph gap
      const Rgb colour = next() % 9 == 0 ? Rgb{0, 102, 204} : fg;
      // Line length is 40 to 100 percent of the block's width, giving a ragged right edge.
      text_line({r.x, y, static_cast<std::uint32_t>(r.w * (40 + next() % 61) / 100), kGlyphH},
                colour, bg);
    }
  }

  void text_line(Rect r, Rgb fg, Rgb bg) {
    for (std::uint32_t x = r.x; x + kGlyphW <= r.x + r.w; x += kGlyphW) {
      if (next() % 6 == 0) continue;  // space between words
      glyph(x, r.y, next() % kGlyphs, fg, bg);
    }
  }

  void glyph(std::uint32_t x, std::uint32_t y, std::uint32_t index, Rgb fg, Rgb bg) {
    const auto& g = glyphs_[index];
    for (int gy = 0; gy < kGlyphH; ++gy)
      for (int gx = 0; gx < kGlyphW; ++gx) {
        const int a = g[gy * kGlyphW + gx];
        // Uncovered cells are left alone, so whatever was painted beneath shows through.
        if (a == 0) continue;
        const auto mix = [a](std::uint8_t f, std::uint8_t b) {
          // Coverage a is in quarters: 32 on 255 gives 199 at a = 1, 143 at a = 2 and exactly 32
          // at a = 4.
          return static_cast<std::uint8_t>((f * a + b * (4 - a)) / 4);
        };
        put(x + gx, y + gy, {mix(fg.r, bg.r), mix(fg.g, bg.g), mix(fg.b, bg.b)});
      }
  }

  // Each glyph is a few strokes with soft (partly covered) edges, on a 5-level
  // coverage scale, so text brings the handful of blended colours real text does.
  void make_glyphs() {
    for (auto& g : glyphs_) {
      g.fill(0);
      const int strokes = 2 + next() % 3;
      for (int s = 0; s < strokes; ++s) {
        const bool vertical = next() % 2;
        const int pos = 1 + next() % (vertical ? kGlyphW - 2 : kGlyphH - 4);
        const int from = 2 + next() % 4, len = 3 + next() % 8;
        for (int t = from; t < from + len; ++t) {
          // t reaches 14 at most, so both axes are clamped to stay inside the 8x14 mask.
          const int gx = vertical ? pos : std::min(t - 2, kGlyphW - 1);
          const int gy = vertical ? std::min(t, kGlyphH - 1) : pos + 2;
          auto& cell = g[gy * kGlyphW + gx];
          cell = std::max<std::uint8_t>(cell, 4);
          // In the last column the edge is the stroke's own cell; max keeps its full coverage of
          // 4.
          auto& edge = g[gy * kGlyphW + std::min(gx + 1, kGlyphW - 1)];
          edge = std::max<std::uint8_t>(edge, 1 + next() % 2);
        }
      }
    }
  }

  // The standard fixes mt19937's raw output but not that of its distributions, so callers take
  // remainders of it.
  std::uint32_t next() { return static_cast<std::uint32_t>(rng_()); }

  std::uint32_t width_, height_;
  std::vector<std::uint8_t> pixels_;
  std::mt19937 rng_{20250114};
  std::array<std::array<std::uint8_t, kGlyphW * kGlyphH>, kGlyphs> glyphs_{};
};

/// RGBA bytes of a synthetic screenshot of the given size.
inline std::vector<std::uint8_t> screenshot_pixels(std::uint32_t width, std::uint32_t height) {
  return ScreenshotPainter(width, height).paint();
}

}  // namespace tovik::bench
