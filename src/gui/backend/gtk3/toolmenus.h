// A MenuBar in a ToolControl: each of its Menus is a button of the
// control's GtkToolbar whose GtkMenu pops under it on a click or the
// button's mnemonic; ← in the top level of an open menu and → where the
// item chosen opens no submenu move to the neighbouring button's menu,
// wrapping at both ends. One such menu is open at a time; each menu
// opened by the user is reported as DropDown on its Menu.
#pragma once
#include <gtk/gtk.h>

#include <cstdint>

namespace tv::gui::gtk3 {

// The button of Menu `native` (labelled with mnemonic `label`) and its
// drop-down, held by the caller in *menu (a reference of its own).
GtkWidget* toolmenu_new(uint32_t native, const char* label, GtkWidget** menu);
// A MenuItem (`label` with its mnemonic; a click reports Select) or,
// with no label, a Separator placed on the MenuBar itself.
GtkWidget* toolmenu_item_new(uint32_t native, const char* label);
// Put the button into the tool bar among the buttons of the same MenuBar
// (`position` 1 first; 0 last).
void toolmenu_insert(GtkWidget* toolbar, GtkWidget* button, uint32_t bar_native, int position);
// Show or hide every button of MenuBar `bar_native` in the tool bar (a
// button's own Visible is kept apart: the toolkit's shown flag).
void toolmenu_bar_visible(GtkWidget* toolbar, uint32_t bar_native, bool on);
// ← and → in the drop-down of Menu `native` (any Menu: a submenu below a
// tool bar's button takes part, others let the keys go on).
void toolmenu_keys(GtkWidget* menu, uint32_t native);
// A new Caption (with its mnemonic) on a tool bar's Menu button.
void toolmenu_label(GtkWidget* button, const char* label);
// Whether Menu `native`'s record is a tool bar's button.
bool toolmenu_is(uint32_t native);
// Step 0: pop Menu `native`'s drop-down (not reported), 2: the same as
// the user's click (reported); -1 or 1: when it is open, the previous or
// next button's instead (reported).
void toolmenu_step(uint32_t native, int step);

}  // namespace tv::gui::gtk3
