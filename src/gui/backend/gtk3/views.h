// The list and tree views of the GTK backend (ListView, TreeView) and the
// HotKeyControl's field.
//
// A view is a GtkTreeView over a tree store made again whenever its items
// or its look change: a row an item (its index from 0 in the store), group
// headers as bold rows that cannot be chosen, a TreeView's items nested by
// depth and all shown open, a ListView's Report columns under their titles
// with sort arrows, and check boxes the user can tick. What the user does
// comes back through the functions given to views_init, with the native
// number: a state change (StateChange) and its arguments; Select; ItemDown,
// ItemUp and ItemDblClick over an item (the item from 0, the button 1 left
// 2 right 4 middle, the shift state, 4: on the item); ColumnClick on a
// Report column's title (the column from 0, the button, the shift state);
// Expanding and Retracting as the user opens or closes a tree item (the
// item: the view shows it so only when the look says so); BeginEditLabel
// on F2 over an item (0, the item) and EndEditLabel with the text given
// (or the item's own, cancelled); SetItemPosition as a dragged ListView
// item is let go (1 left or 2 right button, the item, y x in pixels of the
// view, the shift state).
#pragma once
#include <gtk/gtk.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gui/backend/backend.h"

namespace tv::gui::gtk3 {

using ViewReport = void (*)(uint32_t native, int what, const std::vector<int32_t>& args);
using ViewTextReport = void (*)(uint32_t native, int what, const std::vector<int32_t>& args, const std::u32string& text);
// replaying: whether an event is the backend's own replay of one it held.
void views_init(ViewReport state, ViewReport event, ViewTextReport event_text, bool (*replaying)(GdkEvent*));

// The scrolled window of a ListView or (tree) a TreeView; *view is the tree
// view inside it.
GtkWidget* view_new(uint32_t native, bool tree, GtkWidget** view);
void view_items(GtkWidget* view, const std::vector<std::u32string>& items);
void view_look(GtkWidget* view, const ViewLook& look);
// The items chosen (from 0), not reported back.
void view_select(GtkWidget* view, const std::vector<int32_t>& items);

// A HotKeyControl: a field that takes every key. A key pressed (or only
// modifiers) is reported as its value, modifiers × 256 + the virtual key,
// Backspace alone as 0; the field shows the text the store gives it.
GtkWidget* hotkey_new(uint32_t native);
// The virtual key of a key symbol (0: a modifier or none known).
int hotkey_vk(unsigned keyval);

}  // namespace tv::gui::gtk3
