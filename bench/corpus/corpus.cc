/*
 * Paints one of six test pictures on a canvas and returns its pixels. `render` chooses the
 * antialiasing from the scene and the interface scale from the height, then hands the canvas to
 * one painter. The desktop is composed here from layers drawn back to front: wallpaper, framed
 * windows whose insides come from painters passed as function pointers, and the taskbar. The
 * canvas is local to `render` and passed down by reference, and fixed seeds tell the painters
 * apart.
 */
#include "corpus.h"

#include <algorithm>
#include <cmath>

#include "apps.h"
#include "canvas.h"

namespace tovik::corpus {
namespace {

// The user-interface scale a scene uses at a given height: `zoom` is the
// scale at 2160 rows divided by 2, and nothing is drawn below 100 %.
double ui_scale(int height, double zoom) { return std::max(1.0, height / 1080.0 * zoom); }

using Painter = void (*)(Canvas&, Rect, double, std::uint32_t);

// Draws the frame first and then calls `paint` for the inside, so a new kind of window needs only
// a new painter. `r` is in canvas pixels and is not multiplied by `s`.
void window(Canvas& c, Rect r, double s, const char* title, bool dark, Painter paint,
            std::uint32_t seed) {
  const double bar = 32 * s;
  c.shadow(r, 8 * s, 40 * s, 0.5);
  c.rounded(r, 8 * s, dark ? 0x2b2b2b : 0xf3f3f3);
  const std::uint32_t ink = dark ? 0xffffff : 0x1a1a1a;
  const Font ui{"DejaVu Sans", 12 * s};
  c.text(r.x + 14 * s, r.y + 8 * s, ui, ink, title);
  c.text(r.x + r.w - 130 * s, r.y + 6 * s, ui, ink, "\u2014      \u2610      \u2715");
  // The inside stops one pixel short of the left, right and bottom edges, so the frame's own
  // colour stays visible as a thin border at every scale.
  paint(c, {r.x + 1, r.y + bar, r.w - 2, r.h - bar - 1}, s, seed);
}

void wallpaper(Canvas& c, double s) {
  const double w = c.width(), h = c.height();
  c.gradient({0, 0, w, h}, 0, 0x0b1a3a, 0x2a1446);
  c.glow(w * 0.3, h * 0.7, w * 0.45, 0x3a7bd5, 0.55);
  c.glow(w * 0.75, h * 0.35, w * 0.4, 0xb05ad8, 0.45);
  c.glow(w * 0.55, h * 0.55, w * 0.25, 0x62d0ff, 0.35);
  const Font label{"DejaVu Sans", 12 * s};
  const char* names[] = {"Recycle Bin", "Projects", "notes.txt", "Screenshots", "Terminal"};
  for (int i = 0; i < 5; ++i) {
    const double y = (20 + 100 * i) * s;
    c.rounded({28 * s, y, 44 * s, 44 * s}, 8 * s, i == 0 ? 0xd0d6e0 : 0xe8b73a);
    // The black copy, one pixel down and right, has to come before the white one to act as its
    // shadow.
    c.text(14 * s + 1, y + 52 * s + 1, label, 0x000000, names[i]);
    c.text(14 * s, y + 52 * s, label, 0xffffff, names[i]);
  }
}

void taskbar(Canvas& c, double s) {
  const double w = c.width(), h = c.height(), bar = 48 * s;
  c.fill({0, h - bar, w, bar}, 0x1c1c1c, 0.88);
  const std::uint32_t icons[] = {0x4cc2ff, 0xffb900, 0x0078d4, 0x23d18b, 0xe81123, 0x8764b8};
  // At scale 1 the row runs from 132 pixels left of the middle to 120 right of it.
  for (int i = 0; i < 6; ++i)
    c.rounded({w / 2 + (i - 3) * 44 * s, h - bar + 8 * s, 32 * s, 32 * s}, 6 * s, icons[i]);
  const Font ui{"DejaVu Sans", 12 * s};
  c.text(w - 90 * s, h - bar + 6 * s, ui, 0xffffff, "09:30");
  c.text(w - 90 * s, h - bar + 24 * s, ui, 0xffffff, "14/01/2025");
}

void desktop(Canvas& c, double s) {
  const double w = c.width(), h = c.height();
  wallpaper(c, s);
  // Call order is stacking order: the terminal comes last and overlaps the other three windows.
  window(c, {w * 0.12, h * 0.52, w * 0.34, h * 0.4}, s, "Files", false, paint_files, 41);
  window(c, {w * 0.52, h * 0.06, w * 0.45, h * 0.7}, s, "Article - Browser", false, paint_web_page,
         42);
  window(c, {w * 0.06, h * 0.04, w * 0.5, h * 0.6}, s, "main.cc - Editor", true, paint_editor, 43);
  window(c, {w * 0.38, h * 0.46, w * 0.42, h * 0.44}, s, "me@dev: ~/src", true, paint_terminal, 44);
  taskbar(c, s);
}

}  // namespace

std::string_view scene_name(Scene scene) {
  switch (scene) {
    case Scene::Editor:
      return "editor";
    case Scene::Terminal:
      return "terminal";
    case Scene::WebPage:
      return "web-page";
    case Scene::DarkInterface:
      return "dark-ui";
    case Scene::Desktop:
      return "desktop";
    case Scene::Photograph:
      return "photo";
  }
  // Reached only by a value that is no enumerator; without a `default`, compilers can warn about a
  // scene missing above.
  return "?";
}

std::vector<std::uint8_t> render(Scene scene, int width, int height) {
  const bool clear_type = scene == Scene::Editor || scene == Scene::Desktop;
  Canvas c(width, height, clear_type ? Antialias::Subpixel : Antialias::Grey);
  const Rect all{0, 0, static_cast<double>(width), static_cast<double>(height)};
  switch (scene) {
    case Scene::Editor:
      // With 0.75 the scale is 1.5 at 2160 rows; at 1080 rows it would be 0.75 and is raised to 1.
      paint_editor(c, all, ui_scale(height, 0.75), 1);
      break;
    case Scene::Terminal:
      paint_terminal(c, all, ui_scale(height, 0.5), 2);
      break;
    case Scene::WebPage:
      paint_web_page(c, all, ui_scale(height, 1.0), 3);
      break;
    case Scene::DarkInterface:
      paint_dashboard(c, all, ui_scale(height, 0.75), 4);
      break;
    case Scene::Desktop:
      desktop(c, ui_scale(height, 0.5));
      break;
    case Scene::Photograph:
      c.photo(all, 0, 5);
      break;
  }
  return c.rgba();
}

}  // namespace tovik::corpus
