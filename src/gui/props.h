// Property values: parsing a given value into the form an object holds,
// the value read for a property an object does not hold, and what a held
// value changes on the native side.
#pragma once
#include <string>
#include <vector>
#include <cstdint>
#include <string>

#include "ws/ws.h"

namespace tv::gui {

// Parse the value in `value_slot` for property `code` of an object of
// `type` (the object's handle, or 0 while it is being created) into
// out_slot: the form the object will hold and ⎕WG give back. Signals the
// property's error; nothing is changed.
void parse_prop(int type, uint32_t h, int code, Ref value_slot, Ref out_slot);
// The value of a property of a live object (a new reference).
Ref read_prop(uint32_t h, int code);
// A vector of texts (an empty one has the empty text as its prototype).
Ref texts_vector(const std::vector<std::u32string>& rows);
// After the held value of `code` changed: bring the native object up to date.
void prop_applied(uint32_t h, int code);
// Before h's Coord becomes the value in value_slot: its stored Posn and Size,
// and those of the descendants that inherit its system, are re-expressed in
// the new system (window objects and the Root).
void coord_changing(uint32_t h, Ref value_slot);
// The same for a graphical object: its Points, Size and Radius (canvas.cpp).
void coord_changing_graphic(uint32_t h, Ref value_slot);
void graphic_coords_convert(uint32_t h, int from, int to);
// One coordinate v from system `from` to `to` (positions in the Coord words)
// along an axis of e pixels and range a0..a1 (User); a size takes no origin.
// A conversion from or to Pixel or Cell is NONCE ERROR.
double coord_convert(int from, int to, double v, double e, double a0, double a1, int dpi, bool size);
// The pixel type Coord 'Pixel' stands for: 6 (RealPixel), or 5 (ScaledPixel)
// when the setting TARVOK_PIXEL_TYPE says so (read once).
int pixel_type();
// The display's resolution in percent of 96 dots per inch, rounded to the
// nearest (125 at 120 dpi); 100 on a display of 96.
int dpi_percent();
// A size of n pixels fixed by the system (a Grid's default column width,
// its default title width): n in DpiPercent, rounded to the nearest, when
// the Session object's coordinates are ScaledPixel; else n.
int scale_for_scaled_pixel(int n);
// The window changed what the object shows by itself (Sink::on_state):
// the held Text, SelItems, Posn and Size follow, the window is not told.
struct NativeEvent;
void prop_from_native(const NativeEvent& e);
// Make the native object of a live object from what it holds.
void native_make(uint32_t h);

// The pixel size (height, width) of an object's client area (the screen
// for the Root), and its coordinate system (a position in the Coord words:
// Inherit resolved).
void client_extent(uint32_t h, double* ph, double* pw);
int object_coord(uint32_t h);
// The rectangle of a window object in pixels of its parent's client area.
void object_rect(uint32_t h, int* x, int* y, int* w, int* ht);
// A (y, x) pair of h's coordinates as pixels of its parent's client area,
// and back.
void object_to_pixels(uint32_t h, const double in[2], double out[2], bool size);
void object_from_pixels(uint32_t h, const double in[2], double out[2], bool size);
// Pixels of p's client area as h's coordinates were h a child of p (its
// own Coord, or p's when it inherits).
void object_from_pixels_under(uint32_t h, uint32_t p, const double in[2], double out[2], bool size);

// The height and width of a line of text as the object draws it, in the
// font given, else its own FontObj or Font, else the window system's: a
// size in the object's coordinates.
Ref text_size_value(uint32_t h, const std::u32string& text, Ref font);

// Catalogue messages of the GUI objects.
constexpr int MSG_TWO_TEXTS = 62;    // "%ls%ls"
constexpr int MSG_AT_POSITION = 63;  // "There was an error processing the property at position %i ..."
constexpr int MSG_BAD_PROPERTY = 67; // "Invalid property name: %ls"
// An error whose message is the two texts (the second cut to 256 characters).
[[noreturn]] void signal_msg(int en, const std::u32string& text, const std::u32string& more = U"");
// An object of the child type placed in one of the parent type that cannot
// own it: "A <parent> cannot own a <child>" on the status output, then
// DOMAIN ERROR.
[[noreturn]] void refuse_owner(int parent_type, int child_type);
// An error of a property value. While a property list is parsed its message
// names the position of the item (g_list_position, -1 outside a list).
extern int g_list_position;
[[noreturn]] void gui_fail(int en, int line);
// The object whose property value is being parsed (0 while it is created).
extern uint32_t g_parse_object;

}  // namespace tv::gui
