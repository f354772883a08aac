/*
 * Draws shapes, shadows, photos and text into one Cairo image surface and hands the result out as
 * RGBA bytes. Shapes build a path, set a source and fill or stroke it; text goes through a single
 * Pango layout that all text methods share. Both the Cairo context and the layout keep their state
 * between calls, so a method has to set whatever it depends on, such as the path, the source, the
 * wrap width and the attributes. A Clip saves the context's state and restores it when it ends, so
 * clips must end in the reverse order of their creation.
 */
#include "canvas.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "photo.h"

namespace tovik::corpus {
namespace {

// One 8-bit part of 0xRRGGBB as 0 to 1: shift 16 is red, 8 green, 0 blue. 0x3b8eea with shift 8
// gives 0x8e = 142, so about 0.557.
double channel(std::uint32_t rgb, int shift) { return ((rgb >> shift) & 0xff) / 255.0; }

// Three passes of a box blur approximate a Gaussian; alpha-only, in place.
void box_blur(std::uint8_t* data, int w, int h, std::ptrdiff_t stride, int radius) {
  // Long enough for a row or a column. A pass reads from this copy because it overwrites the
  // pixels as it goes.
  std::vector<int> line(static_cast<std::size_t>(std::max(w, h)));
  const auto pass = [&](std::uint8_t* first, int count, std::ptrdiff_t step) {
    for (int i = 0; i < count; ++i) line[i] = first[i * step];
    int sum = 0;
    // Samples outside the mask count as empty, so the blur fades out towards the borders.
    const auto sample = [&](int i) { return i < 0 || i >= count ? 0 : line[i]; };
    for (int i = -radius; i <= radius; ++i) sum += sample(i);
    for (int i = 0; i < count; ++i) {
      first[i * step] = static_cast<std::uint8_t>(sum / (2 * radius + 1));
      sum += sample(i + radius + 1) - sample(i - radius);
    }
  };
  for (int round = 0; round < 3; ++round) {
    for (std::ptrdiff_t y = 0; y < h; ++y) pass(data + y * stride, w, 1);
    for (int x = 0; x < w; ++x) pass(data + x, h, stride);
  }
}

// Replaces the context's current path with a rectangle, rounded if radius is above 0; the caller
// fills or strokes it.
void path(cairo_t* cr, Rect r, double radius) {
  cairo_new_path(cr);
  if (radius <= 0) {
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    return;
  }
  // A radius over half the shorter side would make the corners overlap: 20 on a 40 x 24 rectangle
  // becomes 12, which gives semicircular ends.
  radius = std::min({radius, r.w / 2, r.h / 2});
  // Clockwise from the top right corner. cairo_arc joins each arc to the previous point with a
  // line, and those lines are the straight edges.
  cairo_arc(cr, r.x + r.w - radius, r.y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, r.x + r.w - radius, r.y + r.h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, r.x + radius, r.y + r.h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

// The surface, the context and the layout each build on the one before, so they rely on the
// declaration order of the members; destruction runs the other way round.
Canvas::Canvas(int width, int height, Antialias antialias)
    : width_(width),
      height_(height),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
      cr_(cairo_create(surface_.get())),
      layout_(pango_cairo_create_layout(cr_.get())) {
  // A surface that could not be created also puts its context into an error state, so this one
  // check covers both.
  if (cairo_status(cr_.get()) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cairo failed");
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(
      options, antialias == Antialias::Subpixel ? CAIRO_ANTIALIAS_SUBPIXEL : CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_RGB);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  PangoContext* context = pango_layout_get_context(layout_.get());
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  // The layout existed before the options were set, so it has to be told that its context changed.
  pango_layout_context_changed(layout_.get());
}

void Canvas::set_colour(std::uint32_t rgb, double alpha) {
  cairo_set_source_rgba(cr_.get(), channel(rgb, 16), channel(rgb, 8), channel(rgb, 0), alpha);
}

void Canvas::fill(Rect r, std::uint32_t rgb, double alpha) { rounded(r, 0, rgb, alpha); }

void Canvas::rounded(Rect r, double radius, std::uint32_t rgb, double alpha) {
  path(cr_.get(), r, radius);
  set_colour(rgb, alpha);
  cairo_fill(cr_.get());
}

void Canvas::outline(Rect r, double radius, std::uint32_t rgb, double line_width) {
  // A stroke is centred on its path. Moving the path in by half the line width keeps the outer
  // edge on `r`: with a width of 2, a 0 to 100 side is traced from 1 to 99.
  path(cr_.get(), {r.x + line_width / 2, r.y + line_width / 2, r.w - line_width, r.h - line_width},
       radius);
  set_colour(rgb);
  cairo_set_line_width(cr_.get(), line_width);
  cairo_stroke(cr_.get());
}

void Canvas::gradient(Rect r, double radius, std::uint32_t top, std::uint32_t bottom) {
  // The colours run from the top to the bottom edge of `r`; x plays no part in a vertical
  // gradient.
  cairo_pattern_t* p = cairo_pattern_create_linear(0, r.y, 0, r.y + r.h);
  cairo_pattern_add_color_stop_rgb(p, 0, channel(top, 16), channel(top, 8), channel(top, 0));
  cairo_pattern_add_color_stop_rgb(p, 1, channel(bottom, 16), channel(bottom, 8),
                                   channel(bottom, 0));
  path(cr_.get(), r, radius);
  cairo_set_source(cr_.get(), p);
  cairo_fill(cr_.get());
  cairo_pattern_destroy(p);
}

void Canvas::circle(double cx, double cy, double radius, std::uint32_t rgb) {
  // Text methods leave a current point behind, and cairo_arc would draw a line from it to the
  // circle.
  cairo_new_path(cr_.get());
  cairo_arc(cr_.get(), cx, cy, radius, 0, 2 * M_PI);
  set_colour(rgb);
  cairo_fill(cr_.get());
}

void Canvas::glow(double cx, double cy, double radius, std::uint32_t rgb, double alpha) {
  cairo_pattern_t* p = cairo_pattern_create_radial(cx, cy, 0, cx, cy, radius);
  cairo_pattern_add_color_stop_rgba(p, 0, channel(rgb, 16), channel(rgb, 8), channel(rgb, 0),
                                    alpha);
  // The same colour with alpha 0, so only the opacity changes towards the rim.
  cairo_pattern_add_color_stop_rgba(p, 1, channel(rgb, 16), channel(rgb, 8), channel(rgb, 0), 0);
  cairo_new_path(cr_.get());
  cairo_arc(cr_.get(), cx, cy, radius, 0, 2 * M_PI);
  cairo_set_source(cr_.get(), p);
  cairo_fill(cr_.get());
  cairo_pattern_destroy(p);
}

// The blur runs on a mask k times smaller, enlarged with bilinear filtering
// when painted: a blurred edge has no detail to lose, and a window's shadow
// at 4K would otherwise cost more than the rest of the window.
void Canvas::shadow(Rect r, double radius, double blur, double opacity) {
  // The margin gives the blur room to spread. Blur 28 makes pad 56 and k 3.5, so a 300 x 150 card
  // needs a mask of 118 x 75 pixels instead of 412 x 262.
  const double pad = std::ceil(blur * 2), k = std::max(1.0, blur / 8);
  const int w = static_cast<int>(std::ceil((r.w + 2 * pad) / k));
  const int h = static_cast<int>(std::ceil((r.h + 2 * pad) / k));
  std::unique_ptr<cairo_surface_t, SurfaceFree> mask(
      cairo_image_surface_create(CAIRO_FORMAT_A8, w, h));
  {
    std::unique_ptr<cairo_t, CairoFree> m(cairo_create(mask.get()));
    // Lets the path be given in full-size pixels although the mask is k times smaller.
    cairo_scale(m.get(), 1 / k, 1 / k);
    path(m.get(), {pad, pad, r.w, r.h}, radius);
    cairo_set_source_rgba(m.get(), 0, 0, 0, 1);
    cairo_fill(m.get());
  }
  cairo_surface_flush(mask.get());
  // The flush before and the mark_dirty after are needed because the pixels are changed behind
  // Cairo's back. A blur above 8 always ends up with radius 2, as blur / k is then 8; the minimum
  // of 1 keeps small blurs from doing nothing.
  box_blur(cairo_image_surface_get_data(mask.get()), w, h,
           cairo_image_surface_get_stride(mask.get()), std::max(1, static_cast<int>(blur / 3 / k)));
  cairo_surface_mark_dirty(mask.get());
  cairo_t* cr = cr_.get();
  cairo_save(cr);
  // Lines the mask's margin up with `r` and lowers the shadow by a third of the blur. It precedes
  // the scaling because the offsets are in full-size pixels.
  cairo_translate(cr, r.x - pad, r.y - pad + blur / 3);
  cairo_scale(cr, k, k);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(mask.get());
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
  cairo_set_source_rgba(cr, 0, 0, 0, opacity);
  // Paints black through the mask, so the final alpha is the mask's value times `opacity`.
  cairo_mask(cr, pattern);
  cairo_pattern_destroy(pattern);
  cairo_restore(cr);
}

void Canvas::photo(Rect r, double radius, std::uint32_t seed) {
  // Whole pixels, rounded down; a rectangle less than one pixel wide or high paints nothing.
  const int w = static_cast<int>(r.w), h = static_cast<int>(r.h);
  if (w <= 0 || h <= 0) return;
  std::vector<std::uint32_t> px = photograph(w, h, seed);
  // The surface uses the memory of `px` without copying it. `px` is declared first and therefore
  // outlives `image`.
  std::unique_ptr<cairo_surface_t, SurfaceFree> image(cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(px.data()), CAIRO_FORMAT_ARGB32, w, h, w * 4));
  // The path and the source share the same rounded origin, so each photo pixel lands on one canvas
  // pixel without resampling.
  path(cr_.get(),
       {std::round(r.x), std::round(r.y), static_cast<double>(w), static_cast<double>(h)}, radius);
  cairo_set_source_surface(cr_.get(), image.get(), std::round(r.x), std::round(r.y));
  cairo_fill(cr_.get());
  cairo_set_source_rgb(cr_.get(), 0, 0, 0);  // drops the pattern's reference to `image`
}

void Canvas::chart(const std::vector<double>& points, double base_y, std::uint32_t rgb,
                   double width) {
  cairo_t* cr = cr_.get();
  // Two points, or four numbers, are the least that make a line.
  if (points.size() < 4) return;
  cairo_new_path(cr);
  for (std::size_t i = 0; i + 1 < points.size(); i += 2)
    cairo_line_to(cr, points[i], points[i + 1]);
  // Goes down to the base line and back under the first point, which closes the area to be filled.
  cairo_line_to(cr, points[points.size() - 2], base_y);
  cairo_line_to(cr, points[0], base_y);
  cairo_close_path(cr);
  // The highest point of the line is the smallest y. The fade starts there, so its strongest
  // colour lies at the peak whatever the data.
  double top = base_y;
  for (std::size_t i = 1; i < points.size(); i += 2) top = std::min(top, points[i]);
  cairo_pattern_t* fade = cairo_pattern_create_linear(0, top, 0, base_y);
  cairo_pattern_add_color_stop_rgba(fade, 0, channel(rgb, 16), channel(rgb, 8), channel(rgb, 0),
                                    0.45);
  cairo_pattern_add_color_stop_rgba(fade, 1, channel(rgb, 16), channel(rgb, 8), channel(rgb, 0),
                                    0.0);
  cairo_set_source(cr, fade);
  cairo_fill(cr);
  cairo_pattern_destroy(fade);
  // Filling consumed the path. It is built again without the base line, so that the stroke follows
  // only the data.
  cairo_new_path(cr);
  for (std::size_t i = 0; i + 1 < points.size(); i += 2)
    cairo_line_to(cr, points[i], points[i + 1]);
  set_colour(rgb);
  cairo_set_line_width(cr, width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

void Canvas::set_font(const Font& font) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, font.family);
  // Pango counts in units of 1 / PANGO_SCALE, and an absolute size is in device units, so the
  // result does not depend on a screen resolution.
  pango_font_description_set_absolute_size(d, font.px * PANGO_SCALE);
  pango_font_description_set_weight(d, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout_.get(), d);
  pango_font_description_free(d);
}

double Canvas::measure(const Font& font, std::string_view s) {
  set_font(font);
  // Undoes what paragraph() and spans() may have left on the shared layout: a wrap width and
  // colour ranges.
  pango_layout_set_width(layout_.get(), -1);
  pango_layout_set_attributes(layout_.get(), nullptr);
  pango_layout_set_text(layout_.get(), s.data(), static_cast<int>(s.size()));
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout_.get(), &w, &h);
  return w;
}

double Canvas::text(double x, double y, const Font& font, std::uint32_t rgb, std::string_view s) {
  set_font(font);
  pango_layout_set_width(layout_.get(), -1);
  pango_layout_set_attributes(layout_.get(), nullptr);
  pango_layout_set_text(layout_.get(), s.data(), static_cast<int>(s.size()));
  set_colour(rgb);
  // The point is the top left corner of the layout, not the baseline.
  cairo_move_to(cr_.get(), x, y);
  pango_cairo_show_layout(cr_.get(), layout_.get());
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout_.get(), &w, &h);
  return w;
}

double Canvas::spans(double x, double y, const Font& font, const Line& line,
                     const TonePalette& tones) {
  std::string all;
  PangoAttrList* attrs = pango_attr_list_new();
  for (const auto& s : line) {
    const std::uint32_t rgb = tones[static_cast<std::size_t>(s.tone)];
    // Pango colours have 16 bits per channel; 257 maps 0xff exactly to 65535.
    PangoAttribute* a = pango_attr_foreground_new(static_cast<guint16>((rgb >> 16 & 0xff) * 257),
                                                  static_cast<guint16>((rgb >> 8 & 0xff) * 257),
                                                  static_cast<guint16>((rgb & 0xff) * 257));
    // Ranges are byte offsets into the joined string, not character counts. For "me@dev" followed
    // by ":" they are 0 to 6 and 6 to 7.
    a->start_index = static_cast<guint>(all.size());
    all += s.text;
    a->end_index = static_cast<guint>(all.size());
    // The list takes ownership of the attribute, so it is not freed here.
    pango_attr_list_insert(attrs, a);
  }
  set_font(font);
  pango_layout_set_width(layout_.get(), -1);
  pango_layout_set_text(layout_.get(), all.data(), static_cast<int>(all.size()));
  pango_layout_set_attributes(layout_.get(), attrs);
  pango_attr_list_unref(attrs);
  cairo_move_to(cr_.get(), x, y);
  pango_cairo_show_layout(cr_.get(), layout_.get());
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout_.get(), &w, &h);
  return w;
}

double Canvas::paragraph(double x, double y, double width, const Font& font, std::uint32_t rgb,
                         std::string_view s) {
  set_font(font);
  pango_layout_set_attributes(layout_.get(), nullptr);
  pango_layout_set_width(layout_.get(), static_cast<int>(width * PANGO_SCALE));
  // Breaks fall only between words, so a single word wider than `width` sticks out.
  pango_layout_set_wrap(layout_.get(), PANGO_WRAP_WORD);
  pango_layout_set_text(layout_.get(), s.data(), static_cast<int>(s.size()));
  set_colour(rgb);
  cairo_move_to(cr_.get(), x, y);
  pango_cairo_show_layout(cr_.get(), layout_.get());
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout_.get(), &w, &h);
  return h;
}

// Intersects with the clip already in force, so a nested Clip can only narrow the area. The
// pointer is borrowed: the canvas has to outlive the Clip.
Canvas::Clip::Clip(Canvas& canvas, Rect r) : cr_(canvas.cr_.get()) {
  cairo_save(cr_);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
  cairo_clip(cr_);
}

// Restores the whole saved state, which includes the source colour and line width as well as the
// clip.
Canvas::Clip::~Clip() { cairo_restore(cr_); }

std::vector<std::uint8_t> Canvas::rgba() {
  cairo_surface_flush(surface_.get());
  const unsigned char* data = cairo_image_surface_get_data(surface_.get());
  const int stride = cairo_image_surface_get_stride(surface_.get());
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width_) * height_ * 4);
  std::uint8_t* o = out.data();
  for (int y = 0; y < height_; ++y) {
    // Rows are found by Cairo's stride, which may be larger than width * 4.
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width_; ++x, o += 4) {
      // Cairo stores a pixel as one 32-bit number in native byte order with alpha on top, so
      // shifts work on any machine.
      const std::uint32_t p = row[x];
      const std::uint32_t a = p >> 24;
      // Cairo keeps colour multiplied by alpha; PNG wants it straight.
      const auto straight = [a](std::uint32_t c) {
        // Adding a / 2 rounds to nearest: c = 64 with a = 128 gives (16320 + 64) / 128 = 128.
        // Alpha 0 is handled apart because it would divide by zero.
        return static_cast<std::uint8_t>(a == 0 ? 0 : a == 255 ? c : (c * 255 + a / 2) / a);
      };
      o[0] = straight(p >> 16 & 0xff), o[1] = straight(p >> 8 & 0xff), o[2] = straight(p & 0xff);
      o[3] = static_cast<std::uint8_t>(a);
    }
  }
  return out;
}

}  // namespace tovik::corpus
