// The application windows of the corpus, each painted into a rectangle of a
// canvas at a user-interface scale (1 = 100 %); the scenes arrange them.
#pragma once

#include <cstdint>

#include "canvas.h"

namespace tovik::corpus {

/// A code editor (dark theme): activity bar, file tree, tabs, line numbers,
/// syntax colours, a minimap and a status bar.
void paint_editor(Canvas& c, Rect r, double scale, std::uint32_t seed);
/// A terminal split into panes, full of small monospaced text.
void paint_terminal(Canvas& c, Rect r, double scale, std::uint32_t seed);
/// A browser showing an article with photographs.
void paint_web_page(Canvas& c, Rect r, double scale, std::uint32_t seed);
/// A dark dashboard: gradients, cards with soft shadows, charts.
void paint_dashboard(Canvas& c, Rect r, double scale, std::uint32_t seed);
/// A file manager with a list of files (light theme).
void paint_files(Canvas& c, Rect r, double scale, std::uint32_t seed);

}  // namespace tovik::corpus
