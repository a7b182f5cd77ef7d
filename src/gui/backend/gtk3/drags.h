// Dragging by the user in the GTK backend (drags.cpp): a Dragable
// control's drag and drop, the drag handles of Sizeable controls, and
// docking by dragging a Dockable Form's caption or a CoolBand's gripper.
#pragma once
#include <gtk/gtk.h>

#include <cstdint>

namespace tv::gui::gtk3 {

// ---- a rectangle drawn on the screen during a drag

// A widget's top left corner on the screen (units).
void widget_screen_origin(GtkWidget* w, int* x, int* y);
// The rectangle x y w h of the screen drawn as four black lines of the
// thickness given (pop-up windows made the first time), or put away.
void screen_outline_show(GtkWidget* (&line)[4], int x, int y, int w, int h, int thickness);
void screen_outline_hide(GtkWidget* (&line)[4]);

// ---- a Dragable control's drag, and the drag handles of Sizeable ones

// A press on native n (any button): the handles go to it when it is
// Sizeable, else they go; a left press on a Dragable control starts its
// drag (true: the press is the drag's, the control does not hear it).
bool drag_press(GdkEventButton* b, uint32_t n);
// The native being dragged (0: none).
uint32_t dragged_native();
// The pointer moved to x y of the screen (units) during the drag.
void drag_follow(double x_root, double y_root);
// The left button let go during the drag: DragDrop on the control under
// the pointer, unless it was let go where it was pressed.
void drag_release(GdkEventButton* b);
// Esc: a drag of a control or of a handle is put away (true: there was one).
bool drag_cancel();
// The control n with the handles moved, changed (gone: closed).
void handles_follow(uint32_t n, bool gone);

// ---- names dragged from the Workspace Explorer

// A Form's window `win` (native n, its client area `client`) takes the
// Explorer's names: let go on it, they are DropObjects (455) on n with the
// data's text and y x (device pixels of the client area) and the shift state.
void names_drop_attach(GtkWidget* win, GtkWidget* client, uint32_t n);

// ---- docking by dragging

// Native n dragged to screen point x y (units) with the shift state: event
// 481 as the drag goes (the first is preceded by DockStart), 482 where it
// is let go.
void dock_drag_report(uint32_t n, int event, int x, int y, int shift);
// The dock drag of n given up (DockCancel, when one was going).
void dock_drag_given_up(uint32_t n);
// The program refused the dock drag of n going on (its DockStart callback
// returned 0): the rest of it is a plain move, with no outline; or it took
// that back (refused false).
void dock_drag_refused(uint32_t n, bool refused);
// Native n (a Form) is Dockable "Always" or no longer: its caption drags
// are watched while any such Form is shown.
void caption_drag_follow(uint32_t n, bool dockable);

}  // namespace tv::gui::gtk3
