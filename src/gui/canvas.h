// Graphical objects, pictures and printers: what the GUI objects give the
// drawing module (gui/draw/draw_api.h, tarvok-draw.so, opened at the first
// drawing need).
//
// - Poly, Ellipse, Circle, Text, Rect, Marker and Image become shapes in
//   pixels of their parent (canvas.cpp): Points, sizes and widths through
//   the object's coordinate system, colours, pens, fills and DrawMode per
//   element. A Bitmap parent has them drawn into its picture at once, a
//   Printer into its current page, a window paints them (paint_children).
// - A Bitmap's picture is its CBits (held; Bits and CMap too when it was
//   made from them): files are read and written by the module (picture.cpp).
// - A Printer collects pages and writes them to a PDF file or a CUPS
//   destination at Print (printer.cpp).
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "gui/draw/draw_api.h"
#include "ws/ws.h"

namespace tv::gui {

// The drawing module, loaded on first use; a NONCE ERROR with the reason
// when it cannot be.
draw::Module& drawing();
// The same without an error: null, with the reason, when it cannot load.
draw::Module* drawing_module(std::string* why);

// Installs the owners of the graphical, picture, font and printer types.
void canvas_install();

// The object a value names (a reference, or a name from #, dotted names
// walked), without signalling; 0 for none.
uint32_t named_object(Ref v);
// The picture of a Bitmap (its CBits), false when it has none.
bool bitmap_pixels(uint32_t h, draw::Pixels* out);
// A Bitmap object as a BMP file holds it (its colour indices and map when it
// has them, else its pixels): false when it cannot be encoded.
bool bitmap_bmp_bytes(uint32_t h, std::vector<uint8_t>* out);
// A drawn picture replaces the Bitmap's (its Bits and CMap go).
void bitmap_set_pixels(uint32_t h, const draw::Pixels& px);
// The shapes drawn straight into the Bitmap's held colours when nothing
// else shares them (its Bits and CMap go); false when it cannot be.
bool bitmap_render_in_place(uint32_t h, const std::vector<draw::Shape>& shapes);
// Paint the graphical children of a parent into a picture of its client
// area (pixels of the parent), in OnTop order.
void paint_children(uint32_t parent, draw::Pixels& px);
// A window draws (Sink::on_paint): its graphical children as they were
// last made or changed, over its background colour, onto the cairo
// context of its client area (w × h). Signals nothing.
void paint_window(uint32_t object, void* cairo_context, int w, int h);
// Bounds and hit testing of the graphical children of windows, from the
// shapes they were last drawn with (nothing here signals). The bounding
// box in the parent's pixels, widened on every side by the largest line
// width for the types with LWidth; false when the object has no shapes.
bool graphic_bounds(uint32_t h, double* left, double* top, double* right, double* bottom);
// Whether a point of the parent's pixels hits the object: its exact shapes
// (lines at least 7 pixels wide) when it has event bindings, else its box.
bool graphic_hit(uint32_t h, double x, double y);
// After a workspace is loaded (its objects made again): the shapes of every
// graphical child of a window are made afresh, so the windows show them at
// once and none of another workspace's are left. canvas_forget: none kept.
void canvas_after_load();
void canvas_forget();
// The graphical child of a window at a point (the top one), else 0.
uint32_t graphic_at(uint32_t parent, double x, double y);
// The shapes of one graphical object in pixels of its parent; pictures of
// Image objects are kept in `pictures` while the shapes are used.
void object_shapes(uint32_t h, std::vector<draw::Shape>* out, std::deque<draw::Pixels>* pictures);

// picture.cpp: the Bitmap type's owner and its methods; printer.cpp: the
// Printer's; font.cpp: the Font's.
void picture_install();
// The pictures in a window's looks shown by the window system: the cursor
// (Cursor, CursorObj), the icon (Icon, IconObj) and a Button's pictures
// (Picture, Bitmap, BtnPix) after property `code` of h changed, and all of
// them when h's window was made.
void looks_push(uint32_t h, int code);
struct Picture;
// The pictures of the ImageList object a value names (its Bitmap and Icon
// objects, in the order they were made); false when it names no ImageList.
bool image_list_pictures(Ref value, std::vector<Picture>* out);
void looks_native_made(uint32_t h);
void printer_install();
// metafile.cpp: Metafile objects. A graphical child recorded; the extent
// (height, width in pixels); the recording played back into a rectangle
// (false when there is none).
void metafile_install();
// The Clipboard object (clipboard.cpp).
void clipboard_install();
// RichEdit objects' rich text (richedit.cpp).
void richedit_install();
// A RichEdit's PageWidth set: the window wraps it anew.
void richedit_applied(uint32_t h, int code);
// Animation objects (animation.cpp): GIF clips played by the object's
// timers; the frame shown (¯1 when it has no clip).
void animation_install();
void mmcontrol_install();
int animation_frame(uint32_t h);
// ListView and TreeView objects (listview.cpp).
void listview_install();
// ToolButton objects (toolbar.cpp). A Check or Radio button the user
// clicked: its new State (a Radio one set on clears its run).
void toolbar_install();
void toolbutton_clicked(uint32_t h, int on);
// CoolBand objects (coolbar.cpp).
void coolbar_install();
// A CoolBar's new size, or a band's Visible, NewLine or Size set: the bands
// are laid out again.
void coolbar_applied(uint32_t h, int code);
// HotKeyControl objects (hotkey.cpp); the names of key combinations are
// gui/keyname.h's.
void hotkey_install();
// Locator runs (locator.cpp): ⎕DQ on a Locator starts one; its end (the
// Locator event) is noted as the answer, and the wait on it is over once
// that event left the queue.
struct NativeEvent;
void locator_run(uint32_t h);
void locator_answer(const NativeEvent& e);
bool locator_done(uint32_t h);
void metafile_child_drawn(uint32_t mf, uint32_t child);
void metafile_extent(uint32_t h, double* ph, double* pw);
// The extent a Metafile's children are placed against (Size as given).
void metafile_placing_extent(uint32_t h, double* ph, double* pw);
// A Metafile object's drawing as the bytes of a WMF file (its placeable
// header, then its records).
std::vector<uint8_t> metafile_file_bytes(uint32_t h);
bool metafile_shapes(uint32_t h, double x, double y, double w, double hgt, std::vector<draw::Shape>* out);
// A graphical child of a Printer was made or changed: its shapes join the
// current page.
void printer_child_drawn(uint32_t printer, uint32_t child);
// Pages drawn elsewhere (rich text) join a Printer's job after its current
// page; the last stays its current page, open for more.
void printer_add_pages(uint32_t printer, std::vector<std::vector<draw::Shape>> pages);
// Pages written at once to the printer a PName text names: empty when
// printed, else why not.
std::u32string print_pages(const std::u32string& pname, const std::vector<std::vector<draw::Shape>>& pages);
// The page extent of a Printer in pixels (points).
void printer_extent(uint32_t h, double* ph, double* pw);
// A Printer's settings as the text of CUPS options ("copies=2 sides=…"),
// made from the properties it holds; given with the file to its destination.
std::string printer_cups_options(uint32_t h);
// The height (all lines) and width (the widest) of lines of text in a font
// (a Font object, or a Font value; 0: the default font), as drawn.
void text_size_drawn(Ref font, const std::vector<std::u32string>& lines, int* h, int* w);
// A colour value: (r g b), a system colour (a negative number), or none
// (0 or empty): 0xRRGGBB in out, false for none.
bool colour_of_value(Ref v, uint32_t* out);
// Read a Font object's description (or a Font property value).
draw::Font font_of_value(Ref v);
// A Font object's description.
draw::Font font_of_object(uint32_t font);
// choosefont.cpp: the ChooseFont method of object h (the record in
// rec_slot): the font dialog's choice as the method's value in work_slot
// (0 when cancelled), the object's font when asked, FontOK or FontCancel.
void choose_font_method(uint32_t h, Ref rec_slot, Ref work_slot);

}  // namespace tv::gui
