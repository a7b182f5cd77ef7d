// Controls built of other controls, shared by both backends: the Grid
// (grid/), the Spinner and the ButtonEdit. Each is a type owner of the
// object store (nethooks.h): the store holds their properties, these
// files check them, keep their own state beside them and do the default
// processing of their events and methods.
#pragma once
#include <cstdint>
#include <vector>

#include <string>

#include "gui/typedfield.h"
#include "ws/ws.h"

namespace tv::gui {

void controls_install();
// A Grid's window draws (Sink::on_paint).
void grid_paint(uint32_t h, void* cairo_context, int w, int ht);

// The Spinner's arrow acceleration: for each entry, the seconds an arrow
// is held and the increment from then on (in steps). One entry per
// doubling of the step until it reaches a quarter of the range.
struct SpinAccel {
  int seconds, increment;
};
std::vector<SpinAccel> spin_acceleration(double minimum, double maximum, double step);
// One step of a value (dir 1 up, -1 down) within the limits, wrapping past
// an end when asked.
double spin_step(double value, double minimum, double maximum, double step, int dir, bool wrap);

// A date and time of day (seconds since midnight) written by a picture of
// d dd ddd dddd, M MM MMM MMMM, y yy yyyy, h hh (12-hour clock), H HH, m mm,
// s ss, t tt (AM or PM) and 'quoted text' (calendar.cpp); empty for a day
// number outside the calendar.
std::u32string date_picture_text(const std::u32string& picture, int32_t idn, int32_t seconds,
                                 const FieldLocale& l = field_locale());

// Tab pages (tabs.cpp): a TabControl's TabButtons shown as its items, in
// order; the current tab of a TabControl or TabBar (0: none).
std::vector<uint32_t> tab_items(uint32_t control);
uint32_t tab_current(uint32_t container);
// The object a value names: a reference, or a (dotted) name looked up from
// the namespace of `base`; 0 when it names no live object.
uint32_t object_named_from(uint32_t base, Ref v);

// Docking (dock.cpp): a Dockable object dropped by the window system on
// host (0: free space) with a side code, the mouse point and a rectangle
// (y x h w in the object's coordinates there; empty: its saved place). The
// object goes where this says whatever its callbacks make of the messages.
void dock_drop(uint32_t h, uint32_t host, int side, double y, double x, const std::vector<double>& rect);

// Property sheets (propsheet.cpp): the user changed a control at or under
// h (its PropertyPage reports PageChanged once until its mark is cleared);
// OK pressed on a sheet; the wizard buttons the sheet last set (back,
// next, finish; empty before any).
void page_user_changed(uint32_t h);
void sheet_ok(uint32_t sheet);
std::vector<int> sheet_wizard_buttons(uint32_t sheet);

// Where a ButtonEdit's parts go in its client area of w × h pixels, the
// button left or right: the button is h pixels square.
struct ButtonEditLayout {
  int edit_x, edit_w, button_x;
};
ButtonEditLayout buttonedit_layout(int w, int h, bool button_left);
// A ButtonEdit's window told which side its button is on (Align "Left":
// the left, else the right); nothing for other objects.
void buttonedit_align(uint32_t h);
// Pictures of an ImageList on controls' parts (imagelists.cpp): the part's
// window was made; a property of h changed.
void image_parts_made(uint32_t h);
void image_parts_applied(uint32_t h, int code);

}  // namespace tv::gui
