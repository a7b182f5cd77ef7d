// The tool bar of an edit or trace frame (edittools.h).
#include "gui/backend/gtk3/edittools.h"

#include <algorithm>
#include <map>
#include <string>

#include "gui/backend/gtk3/text.h"

namespace tv::gui::gtk3 {

namespace {

// Keys under which the EditBar hangs on the bar and the command number on each button and list
// box; every handler finds its data through them.
constexpr const char* kEditBarKey = "tarvok-edit-bar";
constexpr const char* kEditBarCommand = "tarvok-edit-bar-command";

// What the bar shows, kept on its widget and freed with it.
struct EditBar {
  // The number handed back with each event; the interpreter knows the frame by it.
  int frame = 0;
  GtkWidget* grid = nullptr;
  const SessionEvents* events = nullptr;
  std::vector<ToolButtonSpec> buttons;
  // The toggle buttons by command, so that edit_toolbar_check can find one. These pointers, like
  // `search` and `lists`, are borrowed from the bar's children and are dropped when
  // edit_toolbar_set destroys those children.
  std::map<int, GtkToggleToolButton*> checks;
  GtkWidget* search = nullptr;  // the search box (a combo box with an entry)
  std::map<int, GtkWidget*> lists;  // the list boxes by command
  bool syncing = false;         // set_active and list fills report nothing
};

// Null when the widget carries no EditBar, which is why the callers test the result before using
// it.
EditBar* edit_bar_of(GtkWidget* w) { return static_cast<EditBar*>(g_object_get_data(G_OBJECT(w), kEditBarKey)); }

// The destroy notification given to g_object_set_data_full: it deletes the record alone, since the
// widgets it points to belong to the bar.
void edit_bar_free(gpointer p) noexcept { delete static_cast<EditBar*>(p); }

// The modifier keys of the event being handled, as bits: Shift 1, Control 2, Alt 4. Control and
// Shift together give 3; with no current event the state stays 0.
int edit_bar_mods() {
  GdkModifierType state = GdkModifierType(0);
  gtk_get_current_event_state(&state);
  return ((state & GDK_SHIFT_MASK) ? 1 : 0) | ((state & GDK_CONTROL_MASK) ? 2 : 0) | ((state & GDK_MOD1_MASK) ? 4 : 0);
}

// What is typed in the search box, one char32_t per character. Empty when the bar has no search
// box, so edit_toolbar_set can call it before any button exists.
std::u32string edit_bar_text(const EditBar* b) {
  if (!b->search) return {};
  GtkWidget* entry = gtk_bin_get_child(GTK_BIN(b->search));
  const char* t = entry ? gtk_entry_get_text(GTK_ENTRY(entry)) : nullptr;
  std::u32string out;
  if (!t) return out;
  // The entry's text is UTF-8 the toolkit checked.
  for (const char* p = t; *p; p = g_utf8_next_char(p)) out += static_cast<char32_t>(g_utf8_get_char(p));
  // At most 1024 characters are searched for.
  if (out.size() > 1024) out.resize(1024);
  // The limit above counts characters, not UTF-8 bytes, so the cut never falls inside a character.
  return out;
}

// The one way a search leaves the bar, shared by the buttons, the list and Enter. It reads the box
// at the moment of the call, so the text is the current one.
void edit_bar_search(EditBar* b, int command) {
  if (b->events && b->events->search) b->events->search(b->frame, command, edit_bar_text(b));
}

// One handler for plain and check buttons; `data` is the bar and the command is read from the
// button. The two find buttons send the search text along, the others the modifier keys. A click
// emitted while `syncing` is set came from edit_toolbar_check and is not reported.
void on_edit_bar_clicked(GtkToolButton* button, gpointer data) noexcept {
  EditBar* b = edit_bar_of(GTK_WIDGET(data));
  if (!b || b->syncing) return;
  int command = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), kEditBarCommand));
  if (command == TOOL_FIND_NEXT || command == TOOL_FIND_PREVIOUS) {
    edit_bar_search(b, command);
  } else if (b->events && b->events->command) {
    b->events->command(b->frame, command, edit_bar_mods());
  }
}

// A text chosen from the search box's list is searched for at once.
void on_edit_bar_chosen(GtkComboBox* combo, gpointer data) noexcept {
  EditBar* b = edit_bar_of(GTK_WIDGET(data));
  // Typing in the entry also emits "changed", with no active item (-1). Without this test each
  // keystroke would start a search.
  if (!b || b->syncing || gtk_combo_box_get_active(combo) < 0) return;
  edit_bar_search(b, TOOL_FIND_NEXT);
}

// Enter in the search box: the keyboard back to the text and the next
// match (the previous one with Shift); Escape closes the frame as it does
// in the text.
gboolean on_edit_bar_key(GtkWidget*, GdkEventKey* k, gpointer data) noexcept {
  EditBar* b = edit_bar_of(GTK_WIDGET(data));
  if (!b) return FALSE;
  if (k->keyval == GDK_KEY_Return || k->keyval == GDK_KEY_KP_Enter) {
    // The focus moves before the search is reported, so the interpreter's handler runs with the
    // keyboard already back in the text.
    if (b->grid) gtk_widget_grab_focus(b->grid);
    edit_bar_search(b, (k->state & GDK_SHIFT_MASK) ? TOOL_FIND_PREVIOUS : TOOL_FIND_NEXT);
    return TRUE;
  }
  if (k->keyval == GDK_KEY_Escape) {
    // The record is not touched after this call, which may lead to the frame and its bar being
    // taken down.
    if (b->events && b->events->close_request) b->events->close_request(b->frame);
    return TRUE;
  }
  // Other keys go on to the entry, which edits its text with them; TRUE above keeps Enter and
  // Escape from it.
  return FALSE;
}

// A choice of the user in a list box (the thread box).
void on_edit_bar_list_chosen(GtkComboBox* combo, gpointer data) noexcept {
  EditBar* b = edit_bar_of(GTK_WIDGET(data));
  int index = gtk_combo_box_get_active(combo);
  if (!b || b->syncing || index < 0) return;
  // The bar can hold several list boxes; the command stored on the combo tells which one was used.
  int command = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(combo), kEditBarCommand));
  // The box shows the choice until the interpreter says otherwise: a
  // refused choice comes back as the old one, which then differs.
  for (ToolButtonSpec& s : b->buttons)
    if (s.command == command && s.style == TOOL_LIST_BOX) s.chosen = index;
  // Reported only after the choice is stored above. Say 0 was chosen and the user picks 2: the
  // record now says 2, so when the interpreter sends 0 again edit_toolbar_set sees a difference
  // and puts the box back. With 0 still in the record the lists would be equal and the box would
  // go on showing 2.
  if (b->events && b->events->tool_choice) b->events->tool_choice(b->frame, command, index);
}

// Replaces the items and the selection of a list box. Clearing, and selecting an item, emit
// "changed", so `syncing` is held over the whole of it to keep on_edit_bar_list_chosen from taking
// them for the user's choice.
void edit_bar_fill_list(EditBar* b, GtkWidget* list, const ToolButtonSpec& s) {
  b->syncing = true;
  gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(list));
  for (const std::u32string& c : s.choices) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(list), utf8(c, true).c_str());
  // An index outside the list selects nothing: with three choices 2 selects the last one, while 3
  // or a negative number becomes -1.
  gtk_combo_box_set_active(GTK_COMBO_BOX(list), s.chosen >= 0 && static_cast<size_t>(s.chosen) < s.choices.size() ? s.chosen : -1);
  b->syncing = false;
}

// Replaces the offered texts only and selects none of them, so what the user typed stays.
// `b->search` must not be null here; both callers see to that.
void edit_bar_fill_search(EditBar* b, const std::vector<std::u32string>& choices) {
  b->syncing = true;
  gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(b->search));
  for (const std::u32string& c : choices) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(b->search), utf8(c, true).c_str());
  b->syncing = false;
}

// ---- the structure pane

constexpr const char* kEditTreeKey = "tarvok-edit-tree";

// The structure pane's record, kept on the scrolled window as EditBar is kept on its bar. `rows`
// is the list last set, against which edit_tree_set compares; `syncing` is true while the store is
// refilled, so selection changes made by that are not reported.
struct EditTree {
  int frame = 0;
  GtkWidget* grid = nullptr;
  const SessionEvents* events = nullptr;
  std::vector<TreeRowSpec> rows;
  GtkWidget* view = nullptr;
  GtkTreeStore* store = nullptr;
  bool syncing = false;
};

// The record holds its own reference to the store besides the view's, and gives it back here.
void edit_tree_free(gpointer p) noexcept {
  auto* t = static_cast<EditTree*>(p);
  if (t->store) g_object_unref(t->store);
  delete t;
}

// A row chosen by the user: the caret goes to its line.
void on_edit_tree_selected(GtkTreeSelection* sel, gpointer data) noexcept {
  auto* t = static_cast<EditTree*>(g_object_get_data(G_OBJECT(data), kEditTreeKey));
  if (!t || t->syncing) return;
  GtkTreeModel* model = nullptr;
  GtkTreeIter it;
  // "changed" also comes when the selection becomes empty; there is no line to report then.
  if (!gtk_tree_selection_get_selected(sel, &model, &it)) return;
  gint line = -1;
  gtk_tree_model_get(model, &it, 1, &line, -1);
  // Column 1 holds the line. A row with a negative line can be selected but moves no caret.
  if (line >= 0 && t->events && t->events->tree_chosen) t->events->tree_chosen(t->frame, line);
}

// Enter or a double click on a row: the keyboard back to the text.
void on_edit_tree_activated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer data) noexcept {
  auto* t = static_cast<EditTree*>(g_object_get_data(G_OBJECT(data), kEditTreeKey));
  if (t && t->grid) gtk_widget_grab_focus(t->grid);
}

}  // namespace

// Builds the pane with an empty tree. The handlers get the pane as their data, not the record, and
// look the record up on it each time.
GtkWidget* edit_tree_new(int frame, GtkWidget* grid, const SessionEvents* events) {
  GtkWidget* pane = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(pane), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_widget_set_size_request(pane, 150, -1);
  auto* t = new EditTree;
  t->frame = frame;
  t->grid = grid;
  t->events = events;
  // Column 0 is the text shown, column 1 the line number, which no view column displays.
  t->store = gtk_tree_store_new(2, G_TYPE_STRING, G_TYPE_INT);
  t->view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(t->store));
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(t->view), FALSE);
  gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(t->view), -1, "", gtk_cell_renderer_text_new(), "text", 0,
                                              nullptr);
  gtk_container_add(GTK_CONTAINER(pane), t->view);
  g_object_set_data_full(G_OBJECT(pane), kEditTreeKey, t, edit_tree_free);
  g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(t->view)), "changed", G_CALLBACK(on_edit_tree_selected),
                   pane);
  g_signal_connect(t->view, "row-activated", G_CALLBACK(on_edit_tree_activated), pane);
  // A show_all on the frame skips the pane, so an empty one stays hidden; edit_tree_set shows it
  // once there are rows.
  gtk_widget_set_no_show_all(pane, TRUE);
  return pane;
}

// Turns the flat list of rows with depths into a tree. The comparison with the rows last set
// leaves the user's selection and folded rows alone when nothing changed.
void edit_tree_set(GtkWidget* pane, const std::vector<TreeRowSpec>& rows) {
  auto* t = pane ? static_cast<EditTree*>(g_object_get_data(G_OBJECT(pane), kEditTreeKey)) : nullptr;
  if (!t || rows == t->rows) return;
  t->rows = rows;
  t->syncing = true;
  gtk_tree_store_clear(t->store);
  // The last row made at each depth is the parent of the next deeper one.
  std::vector<GtkTreeIter> parents;
  for (const TreeRowSpec& r : rows) {
    // A depth is forced into what the rows so far allow: negative becomes 0, and a jump is cut to
    // one level below the previous row. Depth 5 right after a row of depth 0 becomes 1.
    size_t depth = static_cast<size_t>(std::max(0, r.depth));
    if (depth > parents.size()) depth = parents.size();
    GtkTreeIter it;
    gtk_tree_store_append(t->store, &it, depth ? &parents[depth - 1] : nullptr);
    gtk_tree_store_set(t->store, &it, 0, utf8(r.text, true).c_str(), 1, static_cast<gint>(r.line), -1);
    // Forgets this depth and the deeper ones, then enters the new row. For depths 0, 1, 1, 0 the
    // list holds 1, 2, 2 and 1 rows, so the third row hangs under the first and the fourth is a
    // root. The iterators may be kept because those of a GtkTreeStore stay valid while their row
    // exists.
    parents.resize(depth);
    parents.push_back(it);
  }
  gtk_tree_view_expand_all(GTK_TREE_VIEW(t->view));
  t->syncing = false;
  if (rows.empty()) {
    gtk_widget_hide(pane);
  } else {
    // The pane's no_show_all keeps a show_all from reaching the view, so it is shown by hand.
    gtk_widget_show(t->view);
    gtk_widget_show(pane);
  }
}

// Makes the empty bar and its record; edit_toolbar_set must be called to give it buttons and make
// it visible.
GtkWidget* edit_toolbar_new(int frame, GtkWidget* grid, const SessionEvents* events) {
  GtkWidget* bar = gtk_toolbar_new();
  gtk_toolbar_set_style(GTK_TOOLBAR(bar), GTK_TOOLBAR_ICONS);
  gtk_toolbar_set_icon_size(GTK_TOOLBAR(bar), GTK_ICON_SIZE_SMALL_TOOLBAR);
  // Buttons a narrow frame has no room for go into the overflow menu: the
  // bar never widens the frame.
  gtk_toolbar_set_show_arrow(GTK_TOOLBAR(bar), TRUE);
  auto* b = new EditBar;
  b->frame = frame;
  b->grid = grid;
  b->events = events;
  g_object_set_data_full(G_OBJECT(bar), kEditBarKey, b, edit_bar_free);
  gtk_widget_set_no_show_all(bar, TRUE);
  return bar;
}

// Brings the bar to the given list by the smallest change: nothing for an equal list, refilled
// boxes when only choices differ, else a full rebuild. Rebuilding loses focus and an open list,
// hence the first two ways.
void edit_toolbar_set(GtkWidget* bar, const std::vector<ToolButtonSpec>& buttons) {
  EditBar* b = bar ? edit_bar_of(bar) : nullptr;
  if (!b) return;
  // Only the list of choices changed: the search box keeps its text.
  auto same_but_choices = [&] {
    if (buttons.size() != b->buttons.size()) return false;
    for (size_t i = 0; i < buttons.size(); ++i) {
      const ToolButtonSpec &x = buttons[i], &y = b->buttons[i];
      if (x.command != y.command || x.style != y.style || x.tip != y.tip || x.icon != y.icon) return false;
    }
    return true;
  };
  if (buttons == b->buttons) return;
  if (same_but_choices()) {
    for (size_t i = 0; i < buttons.size(); ++i) {
      if (buttons[i] == b->buttons[i]) continue;
      if (buttons[i].style == TOOL_SEARCH_BOX && b->search) edit_bar_fill_search(b, buttons[i].choices);
      // Boxes are found by command, so two list boxes with the same command would share one entry
      // in `lists`.
      auto list = b->lists.find(buttons[i].command);
      if (buttons[i].style == TOOL_LIST_BOX && list != b->lists.end()) edit_bar_fill_list(b, list->second, buttons[i]);
    }
    b->buttons = buttons;
    return;
  }
  // The search box's text outlives a rebuild.
  std::u32string typed = edit_bar_text(b);
  // The returned list is a copy, so destroying the children does not disturb the walk; the list
  // itself must be freed.
  GList* old = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* p = old; p; p = p->next) gtk_widget_destroy(GTK_WIDGET(p->data));
  g_list_free(old);
  // These point to the widgets just destroyed and have to be emptied before new ones are entered.
  b->checks.clear();
  b->lists.clear();
  b->search = nullptr;
  b->buttons = buttons;
  for (const ToolButtonSpec& s : buttons) {
    GtkToolItem* item = nullptr;
    if (s.style == TOOL_SEPARATOR) {
      item = gtk_separator_tool_item_new();
    } else if (s.style == TOOL_SEARCH_BOX) {
      item = gtk_tool_item_new();
      b->search = gtk_combo_box_text_new_with_entry();
      GtkWidget* entry = gtk_bin_get_child(GTK_BIN(b->search));
      gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "Search...");
      gtk_entry_set_width_chars(GTK_ENTRY(entry), 16);
      // Text and choices go in before the handlers are connected, so restoring them starts no
      // search.
      gtk_entry_set_text(GTK_ENTRY(entry), utf8(typed, true).c_str());
      if (!s.tip.empty()) gtk_widget_set_tooltip_text(b->search, utf8(s.tip, true).c_str());
      edit_bar_fill_search(b, s.choices);
      g_signal_connect(b->search, "changed", G_CALLBACK(on_edit_bar_chosen), bar);
      g_signal_connect(entry, "key-press-event", G_CALLBACK(on_edit_bar_key), bar);
      gtk_container_add(GTK_CONTAINER(item), b->search);
    } else if (s.style == TOOL_LIST_BOX) {
      // A list to choose from (no typing), as wide as its longest item.
      item = gtk_tool_item_new();
      GtkWidget* list = gtk_combo_box_text_new();
      gtk_widget_set_can_focus(list, FALSE);
      if (!s.tip.empty()) gtk_widget_set_tooltip_text(list, utf8(s.tip, true).c_str());
      g_object_set_data(G_OBJECT(list), kEditBarCommand, GINT_TO_POINTER(s.command));
      edit_bar_fill_list(b, list, s);
      g_signal_connect(list, "changed", G_CALLBACK(on_edit_bar_list_chosen), bar);
      b->lists[s.command] = list;
      gtk_container_add(GTK_CONTAINER(item), list);
    } else {
      GtkToolItem* button = s.style == TOOL_CHECK ? gtk_toggle_tool_button_new() : gtk_tool_button_new(nullptr, nullptr);
      gtk_tool_button_set_icon_name(GTK_TOOL_BUTTON(button), s.icon.c_str());
      gtk_tool_button_set_label(GTK_TOOL_BUTTON(button), utf8(s.tip, true).c_str());
      gtk_widget_set_tooltip_text(GTK_WIDGET(button), utf8(s.tip, true).c_str());
      gtk_widget_set_can_focus(GTK_WIDGET(button), FALSE);
      g_object_set_data(G_OBJECT(button), kEditBarCommand, GINT_TO_POINTER(s.command));
      g_signal_connect(button, "clicked", G_CALLBACK(on_edit_bar_clicked), bar);
      if (s.style == TOOL_CHECK) b->checks[s.command] = GTK_TOGGLE_TOOL_BUTTON(button);
      item = button;
    }
    gtk_toolbar_insert(GTK_TOOLBAR(bar), item, -1);
    gtk_widget_show_all(GTK_WIDGET(item));
  }
  // The bar is set to be skipped by show_all, so its visibility is decided here alone.
  gtk_widget_set_visible(bar, !buttons.empty());
}

// True means the button exists, also when it already had the state asked for.
bool edit_toolbar_check(GtkWidget* bar, int command, bool on) {
  EditBar* b = bar ? edit_bar_of(bar) : nullptr;
  if (!b) return false;
  auto it = b->checks.find(command);
  if (it == b->checks.end()) return false;
  if (gtk_toggle_tool_button_get_active(it->second) != (on ? TRUE : FALSE)) {
    // gtk_toggle_tool_button_set_active emits "clicked" just as the user's click does; the flag
    // makes on_edit_bar_clicked drop it, or the command would be sent back to the interpreter.
    b->syncing = true;
    gtk_toggle_tool_button_set_active(it->second, on);
    b->syncing = false;
  }
  return true;
}

}  // namespace tv::gui::gtk3
