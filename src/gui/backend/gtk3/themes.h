// Themed parts of drawn controls (gui/draw/themes.h) in the toolkit's
// theme, through style contexts of the theme's own nodes: a title is a
// tree view's header button, a scroll bar's parts those of a scroll bar.
// The contexts are made at the first need and kept; a change of theme
// drops them and the next drawing makes them again.
#pragma once
#include <cstdint>

namespace tv::gui::gtk3 {

// Draws the part into w × h colours 0xRRGGBB at box (x y w h); false for a
// part it does not know. With no picture: true (themed parts are drawn).
bool theme_draw(uint32_t* px, int w, int h, int part, int state, const int* box);

}  // namespace tv::gui::gtk3
