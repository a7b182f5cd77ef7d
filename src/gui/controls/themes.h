// The themed look of the drawn controls: on when the configuration value
// XPLookAndFeel is non-zero (read once, at the first need, and never
// changed afterwards) and the window system has a theme (headless has
// none: everything is drawn flat).
#pragma once
#include <cstdint>

namespace tv::gui {

bool themes_active();
// Draw a themed step (draw/themes.h) into a picture of w × h colours at
// the box x y w h; false when the look is flat or the backend refused: the
// caller then draws the step itself.
bool draw_themed(uint32_t* px, int pw, int ph, int part, int state, int x, int y, int w, int h);
// For tests: the flag as if read again (-1: read the configuration).
void themes_reset(int active);

}  // namespace tv::gui
