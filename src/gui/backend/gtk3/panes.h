// Kinds of the GTK backend that hold or draw pages and bands: the
// PropertySheet (a window with a notebook of PropertyPages and its
// buttons), the CoolBand (a band of a CoolBar with a drawn gripper) and
// the TabBtn (a tab of a TabBar, drawn as its six-point shape).
//
// What the user does comes back through the function given to panes_init,
// with the native number: an event number and its integer arguments.
#pragma once
#include <gtk/gtk.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gui/backend/gtk3/kinds.h"

namespace tv::gui::gtk3 {

void panes_init(KindEvent event);

// ---- PropertySheet: the window; *notebook holds the pages. The buttons
// report on the sheet: OK is PageApply with 1, Apply PageApply with 0,
// Back, Next and Finish their Page events, Cancel and the close button
// Close.
GtkWidget* sheet_new(uint32_t native, const char* caption, bool wizard, GtkWidget** notebook);
// Standard (OK, Cancel, Apply and the tabs) or wizard (Back, Next or
// Finish, Cancel; no tabs).
void sheet_style(GtkWidget* sheet, bool wizard);
void sheet_add_page(GtkWidget* notebook, GtkWidget* page, const char* caption);
void sheet_remove_page(GtkWidget* notebook, GtkWidget* page);
void sheet_page_caption(GtkWidget* notebook, GtkWidget* page, const char* caption);
// The page at that place (from 0) comes forward.
void sheet_current(GtkWidget* sheet, int index);
// The wizard buttons: bit 0 Back, bit 1 Next, bit 2 Finish (Finish shows
// in Next's place on the last page).
void sheet_wizard(GtkWidget* sheet, int bits);
// Apply is open while a page has a change not yet applied.
void sheet_changed(GtkWidget* sheet, bool any);

// ---- CoolBand: a container of its child with the gripper drawn at its
// left and its caption after it; *fixed is where its children go. The
// gripper dragged with the left button reports on the band, for docking it
// elsewhere, kGripperMoved as the pointer moves away from the press and
// on, then kGripperLetGo where it was let go, or kGripperGivenUp when that
// is back at the press: each with the pointer's place on the screen (x y,
// the toolkit's units) and the shift state (1 Shift, 2 Ctrl, 4 Alt).
constexpr int kGripperMoved = -481, kGripperLetGo = -482, kGripperGivenUp = -485;
GtkWidget* coolband_new(uint32_t native, const char* caption, GtkWidget** fixed);
void coolband_caption(GtkWidget* band, const char* caption);
// Its picture from the bar's ImageList, before the caption (null: none).
void coolband_picture(GtkWidget* band, const GdkPixbuf* picture);
// The pixels the gripper, picture and caption take at the band's left.
int coolband_inset(GtkWidget* band);

// ---- TabBtn: a tab drawn by its alignment (1 top, 2 left, 3 right,
// 4 bottom); a click is its Select, Left and Right (Up and Down) move to
// the next usable tab of its bar, wrapping.
GtkWidget* tabbtn_new(uint32_t native, const char* caption, int align);
void tabbtn_caption(GtkWidget* tab, const char* caption);
void tabbtn_align(GtkWidget* tab, int align);
// The current tab of its bar is drawn joined to its page.
void tabbtn_current(GtkWidget* tab, bool current);

// ---- TipField: a pop-up window that never takes the keyboard, showing a
// text in the tip colours; tip_show places it (x y w h, the toolkit's
// units) with that text, tip_hide hides the one shown.
GtkWidget* tip_new(uint32_t native);
// The pixel size of the text as the tip would draw it, and of a space.
void tip_measure(GtkWidget* tip, const char* text, int* w, int* h, int* sw, int* sh);
void tip_show(GtkWidget* tip, const char* text, int x, int y, int w, int h);
void tip_hide();
bool tip_shown();

// ---- Animation: an image showing one frame of a clip at a time. A GIF
// clip's frames are decoded once (GdkPixbufAnimation stepped through their
// times), other clips come as pictures of w × h colours 0xRRGGBB; the
// object's timers choose the frame.
GtkWidget* anim_new();
void anim_load(GtkWidget* image, const std::string& gif);
void anim_load_pictures(GtkWidget* image, int w, int h, const std::vector<std::vector<uint32_t>>& frames);
void anim_show(GtkWidget* image, int frame);

}  // namespace tv::gui::gtk3
