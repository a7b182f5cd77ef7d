// The caption a docked window draws along one edge: which buttons it shows
// and where, and how a long title is cut (header only: the toolkit module
// links nothing of the interpreter).
//
// A window's caption flags: the close (0x40), maximise (0x20) and minimise
// (0x10) buttons; the caption on the left edge (0x1) instead of the top.
// The buttons go close, maximise, minimise: on a top caption from the
// right end leftwards, on a left caption from the top downwards; the title
// takes what they leave.
#pragma once
#include <string>
#include <vector>

namespace tv::gui {

constexpr int DOCK_CAPTION_LEFT = 0x1, DOCK_CAPTION_MINIMISE = 0x10, DOCK_CAPTION_MAXIMISE = 0x20,
              DOCK_CAPTION_CLOSE = 0x40;
// The buttons' types.
constexpr int DOCK_BUTTON_MINIMISE = 1, DOCK_BUTTON_MAXIMISE = 2, DOCK_BUTTON_CLOSE = 3, DOCK_BUTTON_RESTORE = 4;

// The buttons the flags show, in the order they are laid out.
inline std::vector<int> dock_caption_buttons(int flags) {
  std::vector<int> out;
  if (flags & DOCK_CAPTION_CLOSE) out.push_back(DOCK_BUTTON_CLOSE);
  if (flags & DOCK_CAPTION_MAXIMISE) out.push_back(DOCK_BUTTON_MAXIMISE);
  if (flags & DOCK_CAPTION_MINIMISE) out.push_back(DOCK_BUTTON_MINIMISE);
  return out;
}

// The title as it fits `room` pixels along the caption: whole when it fits,
// else its end replaced by "..." one character at a time until it fits;
// empty when not even one character with "..." fits. `width` measures a
// text in pixels.
template <class Measure>
std::u32string dock_fit_title(const std::u32string& title, int room, Measure width) {
  if (width(title) <= room) return title;
  for (size_t n = title.size(); n-- > 1;) {
    std::u32string t = title.substr(0, n) + U"...";
    if (width(t) <= room) return t;
  }
  return {};
}

}  // namespace tv::gui
