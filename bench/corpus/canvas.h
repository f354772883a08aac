// A Cairo image surface with Pango text, for painting the screenshot corpus.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "text.h"

namespace tovik::corpus {

struct Rect {
  double x, y, w, h;
};

struct Font {
  const char* family;
  double px;  // em size in pixels
  bool bold = false;
};

/// How glyph edges are smoothed: grey levels, or per colour channel as
/// ClearType and FreeType's LCD filter do (coloured fringes).
enum class Antialias { Grey, Subpixel };

/// Colours of the syntax tones, indexed by Tone.
using TonePalette = std::array<std::uint32_t, 10>;

class Canvas {
 public:
  Canvas(int width, int height, Antialias antialias);

  int width() const { return width_; }
  int height() const { return height_; }

  void fill(Rect r, std::uint32_t rgb, double alpha = 1.0);
  void rounded(Rect r, double radius, std::uint32_t rgb, double alpha = 1.0);
  void outline(Rect r, double radius, std::uint32_t rgb, double line_width);
  void gradient(Rect r, double radius, std::uint32_t top, std::uint32_t bottom);
  void circle(double cx, double cy, double radius, std::uint32_t rgb);
  /// A soft round glow of colour, fading out at `radius`.
  void glow(double cx, double cy, double radius, std::uint32_t rgb, double alpha);
  /// A soft drop shadow under the rounded rectangle `r`, spread over about `blur` pixels.
  void shadow(Rect r, double radius, double blur, double opacity);
  /// A procedural photograph filling `r`.
  void photo(Rect r, double radius, std::uint32_t seed);
  /// A polyline through `points` (x, y pairs) with the area under it filled
  /// with a fading colour down to `base_y`.
  void chart(const std::vector<double>& points, double base_y, std::uint32_t rgb, double width);

  /// The width in pixels that `text` would take.
  double measure(const Font& font, std::string_view s);
  /// One line of text, top left at (x, y); returns its width in pixels.
  double text(double x, double y, const Font& font, std::uint32_t rgb, std::string_view s);
  /// One line of coloured spans; returns its width in pixels.
  double spans(double x, double y, const Font& font, const Line& line, const TonePalette& tones);
  /// Text wrapped at word boundaries into `width`; returns its height in pixels.
  double paragraph(double x, double y, double width, const Font& font, std::uint32_t rgb,
                   std::string_view s);

  /// Keeps painting inside `r` while it lives.
  class Clip {
   public:
    Clip(Canvas& canvas, Rect r);
    ~Clip();
    Clip(const Clip&) = delete;
    Clip& operator=(const Clip&) = delete;

   private:
    cairo_t* cr_;
  };

  /// The picture as straight (not premultiplied) RGBA bytes, top row first.
  std::vector<std::uint8_t> rgba();

 private:
  struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  };
  struct CairoFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
  };
  struct GObjectFree {
    void operator()(void* o) const { g_object_unref(o); }
  };

  void set_colour(std::uint32_t rgb, double alpha = 1.0);
  void set_font(const Font& font);

  int width_, height_;
  std::unique_ptr<cairo_surface_t, SurfaceFree> surface_;
  std::unique_ptr<cairo_t, CairoFree> cr_;
  std::unique_ptr<PangoLayout, GObjectFree> layout_;
};

}  // namespace tovik::corpus
