// The GTK backend's record of each native object, shared by gtk3.cpp and
// the files that serve it (drags.cpp): the widgets that stand for the
// object, where it is, and the few settings the toolkit's handlers need.
// Records live in the interpreter's handle table; signal handlers carry
// the native number (tag/untag), never a pointer.
#pragma once
#include <gtk/gtk.h>

#include "gui/codes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tv::gui::gtk3 {

// Object data on a widget: the native number of the object it stands for.
inline constexpr char kNative[] = "tvk-native";

// The object types, properties and events the backend names, from the one
// table (gui/codes.h); a shared property name is the code this backend means.
using types::kAnimation, types::kButtonEdit, types::kCalendar, types::kColorButton, types::kComboEx,
    types::kCoolBand, types::kCoolBar, types::kListView, types::kMDIClient, types::kProgressBar,
    types::kPropertyPage, types::kPropertySheet, types::kRichEdit, types::kSpinner, types::kSplitter,
    types::kStatusBar, types::kStatusField, types::kSysTrayItem, types::kTabBar, types::kTabBtn,
    types::kTabButton, types::kTabControl, types::kTipField, types::kToolBar, types::kToolButton,
    types::kToolControl, types::kTrackBar, types::kTreeView, types::kUpDown;
inline constexpr int kDatePicker = types::kDateTimePicker, kHotKey = types::kHotKeyControl;
// A sheet's current page (PageActive, from 0), wizard buttons (SetWizard:
// bits Back 1, Next 2, Finish 4), Style (1 a wizard) and a change not
// yet applied (Changed); a TabBtn's side (Align, 1 to 4). Properties
// set_flag shows beyond the flags.
using props::kChanged, props::kCurrentColor, props::kDateTime, props::kDockable, props::kDragable,
    props::kPageActive, props::kRange, props::kSelDate, props::kSizeable, props::kTabObj, props::kThumb;
inline constexpr int kStyle = props::kStyle52, kAlign = props::kAlign60;
using events::kDockStart, events::kDragDrop, events::kDropDown, events::kEndSplit, events::kScroll,
    events::kSetWizard, events::kStartSplit, events::kThumbDrag;
// Style's word Vert (its position in kStyleWords).
inline constexpr int kVert = 18;

struct Widget {
  int kind = 0;
  uint32_t object = 0, parent = 0, native = 0;
  GtkWidget* top = nullptr;    // what the parent holds (the window of a Form)
  GtkWidget* main = nullptr;   // the control itself
  GtkWidget* fixed = nullptr;  // where children go (Form, Group, SubForm)
  GtkWidget* bar = nullptr;    // a Form's menu bar slot; a Menu's submenu
  GtkListStore* store = nullptr;
  int x = 0, y = 0, w = 0, h = 0;
  int tab_index = -1;            // TabIndex (-1: the order of making)
  uint32_t serial = 0;           // the order of making
  uint32_t cancel = 0;           // a Form's Cancel button (native number)
  bool checked = false;          // a MenuItem's Checked
  bool radio = false;            // a Radio ToolButton: clicking it again keeps it down
  int asked_w = 0, asked_h = 0;  // a Form's window size asked for and not yet had (units)
  int asked_x = 0, asked_y = 0;  // and its place (the outer corner)
  int stale = 0;                 // configures of another size since it was asked for
  bool drag = false;             // Dragable: the left button drags it
  int handle_size = 0;           // Sizeable: its drag handles' size (device pixels; 0 none)
  int range = 100, thumb = 1;    // a Scroll's Range and Thumb
  GtkWidget* open_label = nullptr;  // a parent's last Label with a mnemonic and no widget yet
  GtkWidget* no_radio = nullptr;    // a parent's hidden radio button: checked when none of its group is
  bool bar_hidden = false;          // a MenuBar on a ToolControl with Visible 0: its buttons are hidden
};

// The record of native n (null: none, or closed).
Widget* widget(uint32_t n);

inline gpointer tag(uint32_t n) { return GUINT_TO_POINTER(n); }
inline uint32_t untag(gpointer p) { return GPOINTER_TO_UINT(p); }

// The pixels of APL are the screen's device pixels; the toolkit places
// widgets in units of the display's scale. Device pixels to units (rounded
// down) and back.
int to_units(int v);
int to_device(double v);

// A key state's Shift (1), Ctrl (2) and Alt (4).
int shift_state(guint state);

// Event `event` with its integer arguments on native n, as the toolkit's
// handlers report it to the interpreter (false: not reported or not held).
bool report_native(uint32_t n, int event, std::vector<int32_t> args);
// The same with a text (the names of a drop).
bool report_native_text(uint32_t n, int event, std::vector<int32_t> args, const std::u32string& text);

}  // namespace tv::gui::gtk3
