// The development tools' windows in the toolkit module: the Workspace
// Explorer (a tree beside an object list, or the text of the object
// chosen), Find Objects (its fields over a list of what was found), Object
// Properties (a notebook of pages of labelled values) and the Language Bar
// (a row of glyph buttons with tips), and the configuration dialog (a
// notebook of pages of fields, with OK, Cancel and Apply).
//
// The windows show what the interpreter gives them and never read the
// workspace: what the user does comes back through ToolsEvents::act, on the
// interpreter thread from inside a wait of the event loop, to be recorded
// and served at the prompt.
//
// The module gives it from one entry point, looked up after the backend
// has loaded:
//   extern "C" ToolsScreen* tarvok_gui_tools_v1(const ToolsEvents*)
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tv::gui {

enum ToolsWindow : int { TW_EXPLORER = 1, TW_FIND = 2, TW_PROPS = 3, TW_LANGBAR = 4, TW_CONFIG = 5, TW_COLOURS = 6 };

// What the user did (ToolsEvents::act's `what`), with its argument and text.
enum ToolsAct : int {
  TA_CLOSED = 1,        // the window was closed
  TA_EXPAND = 2,        // a tree node was opened: arg its id
  TA_SELECT_NODE = 3,   // a tree node was chosen: arg its id
  TA_SELECT_ROWS = 4,   // rows of the list were chosen: text their first columns, "\n" between
  TA_ACTIVATE_ROW = 5,  // a row was double-clicked (or Enter): text its first column
  TA_SORT = 6,          // a column's title was clicked: arg the column
  TA_COMMAND = 7,       // a command of the window's menu or buttons: arg TC_*
  TA_FIND = 8,          // Find: text the fields, "\n" between (name, look in, containing, owner,
                        // fixed from, fixed to, kilobytes from, kilobytes to)
  TA_GLYPH = 9,         // a Language Bar button: arg its index
  TA_RENAME = 10,       // a row's name was edited: text "old\nnew"
  TA_ANSWER = 11,       // ask_text's answer: arg the token, text the answer
  TA_FIELD = 12,        // a field of a form was changed: arg its id, text its value ("0" or "1" for a check box)
  TA_DOCK = 13,         // the Language Bar's or the Explorer's Dock (arg 1) or Float (arg 0) was chosen
  TA_DROP = 14,         // names of the Explorer's list dropped on its tree: arg the node's id, text
                        // "C\nLOCATION\nNAME…" (C 1 to copy, Ctrl held; 0 to move)
  // Object Properties' parameter grid (ToolParams):
  TA_MEMBER = 15,       // a name of an export page's list chosen: arg the page's category, text the name
  TA_PARAM_CELL = 16,   // a cell edited: arg row × 4 + column, text its new text ("1" or "0": the optional box)
  TA_PARAM_MENU = 17,   // a command of the grid's menu: arg PARAM_ADD … PARAM_DELETE_ALL (400 to 407)
  TA_PARAM_ROW = 18,    // the grid's current row: arg the row (from 0)
};

// Names dragged from the Explorer's list travel as this target (within the
// process) with the text "LOCATION\nNAME\nNAME…"; a session or edit window
// they are dropped on types their full names, a blank between.
constexpr const char* kNamesTarget = "tarvok-names";

enum ToolsCommand : int {
  TC_REFRESH = 1, TC_OPEN = 2, TC_EDIT = 3, TC_DELETE = 4, TC_RENAME = 5, TC_COPY = 6, TC_MOVE = 7,
  TC_NEW_NAMESPACE = 8, TC_PROPERTIES = 9, TC_OK = 10, TC_CANCEL = 11, TC_APPLY = 12,
  // Object Properties' Monitor page.
  TC_MONITOR_RESET = 13, TC_MONITOR_SET_ALL = 14, TC_MONITOR_CLEAR_ALL = 15,
  // Its export pages: Add (TC_EXPORT_ADD + 2 × category) and Remove (one
  // more) of methods (0), events (1) and properties (2).
  TC_EXPORT_ADD = 16,
  // The Events page: Object Properties of the chosen event's callback.
  TC_CALLBACK_PROPERTIES = 22,
  // The Language Bar's menu, text the button's index: a spacer in front of
  // it, delete it (after asking), help on its character, every button back
  // to the installed set (after asking); a button dragged onto another,
  // text "FROM\nTO"; its last, fixed button (the keyboard shortcuts).
  TC_GLYPH_SPACER = 23, TC_GLYPH_DELETE = 24, TC_GLYPH_HELP = 25, TC_GLYPH_REVERT = 26, TC_GLYPH_MOVE = 27,
  TC_GLYPH_KEYS = 28,
  // The Explorer's menu on a class or a member of one: a new member of the
  // kind in the text (decimal: 61 method, 60 field, 56 property, 255
  // constructor, 50 nested class) into the class's script.
  TC_INSERT_MEMBER = 29,
  // The menu of the Explorer's .NET page: load an assembly (on its root;
  // text the file chosen), unload one (on an assembly's node).
  TC_META_LOAD = 40, TC_META_UNLOAD = 41,
  // The Explorer: go to a namespace (asked for), print the names chosen.
  TC_GOTO = 42, TC_PRINT = 43,
  // The menu of the Explorer's type-library page: load a registered library
  // (on its item), unload one (on a registered or a loaded library's item).
  TC_TLIB_LOAD = 44, TC_TLIB_UNLOAD = 45,
  // Help (F1 in the Explorer's list): the help of what the list shows.
  TC_HELP = 61,
  // The view modes of the Explorer's type-library list (its menu on a
  // right click in the list): large icons, small icons, a list of the
  // names, details (a row per entry under column titles).
  TC_VIEW_LARGE_ICONS = 800, TC_VIEW_SMALL_ICONS = 801, TC_VIEW_LIST = 802, TC_VIEW_DETAILS = 803,
};

// A node of the Explorer's tree: its id (> 0), its parent's (0: a root),
// its text and kind (devtools/wstree.h), whether it shows an expansion
// button and is expanded. Parents come before their children.
struct ToolNode {
  int id = 0, parent = 0;
  std::u32string text;
  int kind = 0;
  bool button = false, expanded = false;
};

// A field of a form: its id, its label, a check box or a text entry, and
// its value.
struct ToolField {
  int id = 0;
  std::u32string label;
  bool check = false;
  std::u32string value;
  bool lines = false;  // a list of folders, a line each ("\n" after each in value and in TA_FIELD)
  int browse = 0;      // a text entry with a Browse button: 1 for a folder, 2 for a file
  // A colour button ("#RRGGBB"; a click opens its palette, whose "Other..."
  // opens the colour chooser); without a label it stands beside the field
  // before it.
  bool colour = false;
  std::vector<std::u32string> choices;  // a list to choose the value from
  bool button = false;                  // a push button (TA_FIELD with an empty text)
  // A key field: value and TA_FIELD are a key code word in decimal
  // (gui/keyname.h), shown by its name; the combination pressed while it
  // has the focus becomes its value, Backspace alone clears it.
  bool key = false;
  bool disabled = false;  // shown greyed
  // A block of text of several lines (value and TA_FIELD its whole text).
  bool block = false;
};

// A page of Object Properties: its tab's title and its rows (a label and
// its value); or, with columns, a list of those columns over the page's
// buttons (a title and the TC_* command it reports, with the text "ENTRY\n
// NAME": the entry's text and the first column of the row chosen). With
// entry, a text entry above the list offers the choices.
struct ToolPage {
  std::u32string title;
  std::vector<std::pair<std::u32string, std::u32string>> rows;
  std::vector<std::u32string> columns;
  std::vector<std::vector<std::u32string>> table;
  std::vector<std::pair<std::u32string, int>> buttons;
  bool entry = false;
  std::vector<std::u32string> choices;
  bool numbers = false;  // the columns after the first hold numbers (set to the right)
  // An export page whose list's chosen name (TA_MEMBER) shows its parameter
  // grid below the list (set_params), over an Apply button (TC_APPLY).
  bool params = false;
  std::u32string chosen;  // the list's row chosen (its first column)
  // Check boxes under the rows, shown greyed (they say what the name is):
  // value "1" ticked, "0" clear, "2" neither.
  std::vector<ToolField> marks;
};

// Object Properties' parameter grid: a row for the function, then one for
// each parameter, with four cells each (name, type, modifier, and "1" or
// "0" for the optional box); what edits each cell (1 a text, 2 the types'
// list, 3 the modifiers' list, 4 the box, 5 nothing); the lists' names (a
// name not listed may be typed too); the current row; the commands of the
// grid's menu (PARAM_ADD … PARAM_DELETE_ALL: add, delete, all optional,
// none optional, undo, move down, move up, delete all) that may be chosen.
struct ToolParams {
  std::u32string member;  // the function's name (none: no grid shown)
  std::vector<std::vector<std::u32string>> rows;
  std::vector<std::vector<int>> editors;
  std::vector<std::u32string> types, modifiers;
  int current = 0;
  std::vector<int> enabled;
  // The member's Exported (COM) or Public (.NET) box above the grid (no
  // label: none), which enables the grid; it reports TA_PARAM_CELL with
  // arg -1.
  std::u32string box;
  bool box_on = false;
  // The member's settings above the grid: help text, number, type, kind
  // and a .NET method's boxes, each greyed while the box is clear; a field
  // reports TA_PARAM_CELL with arg minus its id.
  std::vector<ToolField> fields;
  // False: no grid (a property has no parameters), its settings alone.
  bool grid = true;
};

// A button of the Language Bar: the text it shows (empty: a spacer) and its
// tip. The bar ends with a fixed button of its own, Keyboard Shortcuts.
struct ToolGlyph {
  std::u32string text, tip;
};

// The pages of a form.
struct ToolFormPage {
  std::u32string title;
  std::vector<ToolField> fields;
};

struct ToolsEvents {
  void (*act)(int window, int what, int arg, const std::u32string& text) = nullptr;
};

class ToolsScreen {
 public:
  virtual ~ToolsScreen() = default;
  // Shows the window, made at its first use at the rectangle (w or h 0:
  // its own size), and raises it. False when it cannot be made.
  virtual bool show(int window, const std::u32string& title, int x, int y, int w, int h) = 0;
  virtual void close(int window) = 0;
  virtual bool shown(int window) = 0;
  // The Explorer's tree, the node `selected` chosen (0: none). Nodes are
  // matched by id: an unchanged tree changes no row.
  virtual void set_tree(int window, const std::vector<ToolNode>& nodes, int selected) = 0;
  // A list (the Explorer's object list, Find Objects' results): column
  // titles and rows of texts.
  virtual void set_list(int window, const std::vector<std::u32string>& titles,
                        const std::vector<std::vector<std::u32string>>& rows) = 0;
  // The list's column widths in pixels, first column first (set after
  // set_list; read back: none when the list has no columns or is gone).
  virtual void set_column_widths(int window, const std::vector<int>& widths) { (void)window, (void)widths; }
  virtual std::vector<int> column_widths(int window) {
    (void)window;
    return {};
  }
  // The Explorer's list in a view mode (TC_VIEW_*) with its menu of the
  // modes on a right click in the list, the mode shown checked; 0: the
  // list's own views (the Icons button) and no such menu.
  virtual void set_view_mode(int window, int mode) { (void)window, (void)mode; }
  // The Explorer's right pane: a read-only text in place of the list
  // (show_text), or the list again.
  virtual void set_text(int window, const std::u32string& text, bool show_text) = 0;
  // Lines first to last (from 0) of the text shown by set_text chosen and
  // brought into view (a class member in its script).
  virtual void select_lines(int window, int first, int last) {
    (void)window, (void)first, (void)last;
  }
  // The Explorer's picture of the GUI object chosen, below its list: w × h
  // colours 0xRRGGBB, top row first (none: no picture shown).
  virtual void set_picture(int window, int w, int h, const std::vector<uint32_t>& rgb) {
    (void)window, (void)w, (void)h, (void)rgb;
  }
  // The namespace whose names the Explorer's list shows (what a drag of
  // its rows carries).
  virtual void set_location(int window, const std::u32string& path) { (void)window, (void)path; }
  // The window's status line (a refusal, a count, an error).
  virtual void set_status(int window, const std::u32string& text) = 0;
  // Object Properties' pages, replacing those shown (the page shown stays
  // when there are as many); its OK and Cancel report TA_COMMAND.
  virtual void set_pages(int window, const std::vector<ToolPage>& pages) = 0;
  // The parameter grid of the export page whose list last reported
  // TA_MEMBER, replacing what it shows.
  virtual void set_params(int window, const ToolParams& params) { (void)window, (void)params; }
  // The Language Bar's buttons, replacing those shown.
  virtual void set_glyphs(int window, const std::vector<ToolGlyph>& glyphs) = 0;
  // The tip of the bar's keyboard button (the keyboard shortcuts).
  virtual void set_keys_tip(int window, const std::u32string& tip) { (void)window, (void)tip; }
  // The Language Bar in the session frame under its tool bar (docked) or
  // in a window of its own; the Explorer in the session frame's dock area
  // (where the session's tool windows dock) or in its window. A docked
  // Explorer's menu of Dock and Float opens with Alt+= or the right button
  // on its status line.
  virtual void set_docked(int window, bool docked) = 0;
  // The configuration dialog's pages (its fields report TA_FIELD; OK,
  // Cancel and Apply report TA_COMMAND).
  virtual void set_form(int window, const std::vector<ToolFormPage>& pages) = 0;
  // The page of the configuration dialog or of Object Properties shown
  // (from 0).
  virtual void show_form_page(int window, int page) = 0;
  // A field of the form shown given a new value (reported as no change).
  virtual void set_field(int window, int id, const std::u32string& value) { (void)window, (void)id, (void)value; }
  // A field of the form shown (with its label) greyed, or usable again.
  virtual void set_field_enabled(int window, int id, bool enabled) { (void)window, (void)id, (void)enabled; }
  // A box asking for a text that does not wait: OK answers TA_ANSWER with
  // the token; Cancel, Escape or closing answers nothing.
  virtual void ask_text(int window, int token, const std::u32string& title, const std::u32string& prompt,
                        const std::u32string& initial) = 0;
  // A PNG of the window (tests).
  virtual bool snapshot(int window, const char* file) = 0;
};

using ToolsEntry = ToolsScreen* (*)(const ToolsEvents*);

// The toolkit's tool windows, loading the module when needed; null, with
// the reason, when the toolkit cannot start.
ToolsScreen* tools_screen(const ToolsEvents* events, std::string* why);

}  // namespace tv::gui
