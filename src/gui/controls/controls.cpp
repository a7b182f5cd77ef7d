#include "gui/controls/controls.h"

#include "ws/ws.h"
#include "gui/canvas.h"
#include "gui/codes.h"
#include "gui/controls/grid/grid.h"
#include "gui/evnames.h"
#include "gui/nethooks.h"
#include "gui/store.h"
#include "gui/tables.h"

namespace tv::gui {

void spinner_install();
void buttonedit_install();
void tabs_install();
void splitter_install();
void propsheet_install();
void tips_install();
void systray_install();
void drag_install();
void tabstops_install();
void dock_install();
void range_install();
void calendar_install();
void tabs_applied(uint32_t h, int code);
void splitter_applied(uint32_t h, int code);
bool spinner_key(uint32_t h, Ref rec_slot);
bool updown_press(uint32_t h, Ref rec_slot);
bool buttonedit_key(uint32_t h, Ref rec_slot);
bool menutool_keypress(uint32_t h, Ref rec_slot);
void menutool_install();

namespace {

bool input_first(uint32_t h, int ev, Ref rec_slot) {
  if (grid::grid_input(h, ev, rec_slot)) return true;
  if (ev == E_MOUSEDOWN && updown_press(h, rec_slot)) return true;
  return ev == E_KEYPRESS && (spinner_key(h, rec_slot) || buttonedit_key(h, rec_slot) || menutool_keypress(h, rec_slot));
}

bool input_wanted(uint32_t h, int ev) {
  int t = type_of(h);
  // The Grid takes the keys and the mouse.
  if (t == T_GRID) return ev == E_KEYPRESS || (ev >= E_MOUSEDOWN && ev <= E_MOUSEMOVE) || ev == events::kMouseWheel || ev == events::kScroll;
  // A tab chosen brings its page forward.
  static constexpr int tab_button = types::kTabButton, tab_btn = types::kTabBtn;
  if (ev == E_SELECT && (t == tab_button || t == tab_btn)) return true;
  // A property sheet's buttons and tabs move among its pages, apply them
  // and close it.
  static constexpr int sheet = types::kPropertySheet;
  if (t == sheet && (ev == events::kPageApply || (ev >= events::kPageBack && ev <= events::kPageFinish) ||
                    ev == events::kPageActivate)) return true;
  // A bar let go moves its panes.
  static constexpr int splitter = types::kSplitter;
  if (t == splitter && ev >= events::kStartSplit && ev <= events::kEndSplit) return true;
  // A TrackBar or Scroll moved by the user takes the position.
  static constexpr int trackbar = types::kTrackBar;
  if ((t == trackbar || t == T_SCROLL) && ev == events::kScroll) return true;
  // A press on an UpDown's arrow steps it.
  static constexpr int updown = types::kUpDown;
  if (t == updown && ev == E_MOUSEDOWN) return true;
  // A tree item opened or closed by the user, and a label the user asks to
  // edit, follow unless a callback refuses.
  if ((t == types::kTreeView || t == types::kListView) &&
      (ev == events::kBeginEditLabel || ((ev == events::kExpanding || ev == events::kRetracting) && t == types::kTreeView)))
    return true;
  if (ev != E_KEYPRESS) return false;
  static constexpr int spinner = types::kSpinner, buttonedit = types::kButtonEdit;
  return t == spinner || t == buttonedit || grid::is_editor(h);
}

// A SubForm's TabObj names its tab, a TabControl's new size lays its pages
// out again; a Splitter's place moves its panes, a new size of their parent
// brings the bars back between them.
void applied(uint32_t h, int code) {
  tabs_applied(h, code);
  if (entry_of(h)) splitter_applied(h, code);
  if (entry_of(h)) coolbar_applied(h, code);
  if (entry_of(h)) richedit_applied(h, code);
  if (entry_of(h)) image_parts_applied(h, code);
}

}  // namespace

[[gnu::cold]] void controls_install() {
  grid::install();
  spinner_install();
  buttonedit_install();
  tabs_install();
  splitter_install();
  propsheet_install();
  tips_install();
  systray_install();
  drag_install();
  tabstops_install();
  dock_install();
  range_install();
  calendar_install();
  menutool_install();
  g_user_changed = page_user_changed;
  g_prop_applied = applied;
  g_input_first = input_first;
  g_input_wanted = input_wanted;
}

void grid_paint(uint32_t h, void* cairo_context, int w, int ht) { grid::paint(h, cairo_context, w, ht); }

}  // namespace tv::gui
