// The session's windows in the toolkit module: the session frame (menu bar,
// tool bar, the character grid of the session log, status bar) and the
// frames of edit and trace windows, each a character grid.
//
// The interpreter owns what the grids show: it paints them with cells (a
// character and the packed attribute of screen/buffer.h) and hears keys,
// menu commands, closes and size changes through SessionEvents, always on
// the interpreter thread, from inside a wait of the event loop; the
// handlers only record or queue.
//
// The module gives it from one entry point, looked up after the backend
// has loaded:
//   extern "C" SessionScreen* tarvok_gui_session_v1(const SessionEvents*)
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gui/backend/tools_screen.h"

namespace tv::gui {

struct GridCell {
  char32_t ch;
  uint32_t attr;  // mode | fg << 8 | bg << 16 (colour 0 the default, 129 + n the ANSI colour n)
};
// With a cell's attribute: fg and bg are elements of the colour scheme
// given by SessionScreen::set_scheme (the cell's background always drawn).
constexpr uint32_t ATTR_SCHEME = 0x02000000;
// A cell of a URL (marked where URLHighlight is on): a click opens it.
constexpr uint32_t ATTR_LINK = 0x01000000;

// Key numbers of the keys that type no character (the platform's virtual
// keys); letters and digits are their upper-case ASCII codes.
constexpr int SK_PAUSE = 0x13, SK_F1 = 0x70;  // F1 .. F12: SK_F1 + 0 .. 11

enum FrameKind : int { FRAME_SESSION = 0, FRAME_EDIT = 1, FRAME_TRACE = 2 };
// With an edit or trace frame's kind: a tab of the one editor frame
// (opened filling the screen's work area) in place of a window of its own.
constexpr int FRAME_TABBED = 0x100;
// With an edit frame's kind: a value tip, a pop-up window without bars at
// x, y, w columns by h rows, that never takes the keyboard.
constexpr int FRAME_TIP = 0x200;
// With a trace frame's kind: a page of the Debugger window, whose notebook
// has a tab for each APL thread with trace windows (the strip shown only
// with more than one) holding that thread's trace windows, the one
// presented last in front. The Debugger goes with its last page. A tab the
// user drags out of it floats its thread's pages as windows of their own
// (titled as set_title last said), which the thread's later trace windows
// do not join.
constexpr int FRAME_DEBUGGER = 0x400;
// With FRAME_EDIT: a window whose w and h are the cells of its grid (the
// ⎕SM window), without mark columns or ruler.
constexpr int FRAME_CELLS = 0x800;
// With an edit or trace frame's kind: no status line.
constexpr int FRAME_NO_STATUS = 0x1000;

// A menu of the frame's bar: its caption (& marks the mnemonic) and items
// (command 0: a separator).
struct MenuItemSpec {
  std::u32string caption;
  int command = 0;
  bool enabled = true;
  bool check = false;  // an item with a check mark (set_checked)
};
struct MenuSpec {
  std::u32string caption;
  std::vector<MenuItemSpec> items;
};

struct BindDialogAnswer;
struct SessionEvents {
  // A key pressed in a frame: its key number (0 for a character key), the
  // character it types (0 none) and the modifiers (1 Shift, 2 Ctrl, 4 Alt).
  void (*key)(int frame, int vk, char32_t ch, int mods) = nullptr;
  // The same key let go (a modifier alone reports nothing).
  void (*key_up)(int frame, int vk, char32_t ch, int mods) = nullptr;
  // A menu item or tool button was chosen (Shift held: mods 1).
  void (*command)(int frame, int command, int mods) = nullptr;
  // A menu of the bar is about to open: the interpreter sets its state.
  void (*menu_opening)(int frame, int menu) = nullptr;
  // The user asked the frame to close (the frame stays until close()).
  void (*close_request)(int frame) = nullptr;
  // The frame's grid changed size, or it took the keyboard.
  void (*resized)(int frame) = nullptr;
  void (*focused)(int frame) = nullptr;
  // A file box's answer: the path as the file system gives it (bytes),
  // empty when it was cancelled.
  void (*file_chosen)(int token, const std::string& path) = nullptr;
  // Before file_chosen of an answer: the index of the filter chosen in the
  // box (FileBoxSpec::filters' pairs; -1 none).
  void (*file_filter)(int token, int index) = nullptr;
  // The exit box's answer: 0 for No (or closed), else 0x1000 with the
  // boxes ticked (0x2000, 0x4000, 0x8000).
  void (*exit_answer)(int word) = nullptr;
  // A tool window was docked (true) or floated, or closed (closed true).
  void (*tool_changed)(int tool, bool docked, bool closed) = nullptr;
  // A floating tool window's "On Top" was toggled.
  void (*tool_on_top)(int tool, bool on) = nullptr;
  // The pointer over a frame's grid: moved into another cell (rest false;
  // row -1 when it left the grid) or resting in one for the delay of
  // set_pointer_delay (rest true), at the screen point x, y, with the
  // modifiers held then.
  void (*pointer)(int frame, int row, int col, int x, int y, int mods, bool rest) = nullptr;
  // A click on a mark of the margin (set_marks): the row, and the mark's
  // bit (1 stop, 2 trace, 4 monitor).
  void (*mark_click)(int frame, int row, int mark) = nullptr;
  // The CONFIRM box's answer: the button's number (6 Yes, 7 No, 2 Cancel,
  // which Escape and closing the box answer too).
  void (*confirm_answer)(int token, int button) = nullptr;
  // A cancel window's Cancel button was pressed.
  void (*cancel)(int window) = nullptr;
  // The first button dragged on an edit or trace frame's ruler: the text
  // column under the pointer (the margin's cells left out), at each change
  // of column while it moves and once more where it is let go (done).
  void (*ruler)(int frame, int column, bool done) = nullptr;
  // The middle button went down on a row of a frame's grid: long_line may
  // answer while it is held.
  void (*line_press)(int frame, int row) = nullptr;
  // A command of the tray icon (TRAY_*).
  void (*tray)(int command) = nullptr;
  // The first button went down on a cell of an edit or trace frame's grid
  // (right of the mark columns' boxes): the caret goes there.
  void (*cell_click)(int frame, int row, int col) = nullptr;
  // A search asked for by an edit or trace frame's tool bar (its next or
  // previous button, Enter or Shift+Enter in the search box, or a text
  // chosen from the box's list): the command (TOOL_FIND_NEXT or
  // TOOL_FIND_PREVIOUS) and the search box's text.
  void (*search)(int frame, int command, const std::u32string& text) = nullptr;
  // An item of an edit frame's structure pane was chosen: the script's
  // line it stands for.
  void (*tree_chosen)(int frame, int32_t line) = nullptr;
  // An item of a tool bar's list box (TOOL_LIST_BOX) was chosen by the
  // user: the box's command and the item's index in its choices.
  void (*tool_choice)(int frame, int command, int index) = nullptr;
  // The Refactor as Method dialog (refactor_dialog): what the user did
  // (REFACTOR_CHANGED, REFACTOR_OK, REFACTOR_CANCEL), with each row's new
  // name and the index of its type in the type list (-1: not chosen from
  // the list since the last report).
  void (*refactor_answer)(int token, int what, const std::vector<std::u32string>& names,
                          const std::vector<int>& types) = nullptr;
  // The options dialog of Create bound file (bind_dialog): a box changed,
  // the version dialog's OK (its rows), OK or Cancel (BIND_DIALOG_*).
  void (*bind_answer)(int token, const BindDialogAnswer& answer) = nullptr;
  // Text dragged from another program over a frame's grid: whether the
  // frame takes a drop now (asked as the drag moves and again at the drop).
  bool (*drop_accepts)(int frame) = nullptr;
  // That text let go on a cell of the grid (row and column as cell_click's
  // count them, margin included): whether it was taken, to go in at the
  // cell (its lines split at CR LF, LF or CR) with the frame's next events.
  bool (*text_drop)(int frame, int row, int col, const std::u32string& text) = nullptr;
  // Move to Class's class selector (class_selector): a node whose children
  // are not known yet was opened (CLASSSEL_EXPAND with its id), or the
  // selector went (CLASSSEL_CLOSED: a key, the keyboard lost, its frame
  // closed).
  void (*class_selector)(int token, int what, int node) = nullptr;
  // A tab of the Debugger was chosen by the user (not by present() nor by
  // a tab coming or going): the frame of its trace window in front, which
  // has the keyboard, and the APL thread the tab stands for.
  void (*thread_tab)(int frame, int tid) = nullptr;
  // The first button went down, with no modifier, on a cell of the
  // session frame painted with ATTR_LINK (row and column as cell_click's).
  void (*link_click)(int frame, int row, int col) = nullptr;
};
constexpr int CLASSSEL_EXPAND = 1, CLASSSEL_CLOSED = 2;

// The most text a drop brings, in bytes of UTF-8: a larger drop is refused
// whole (the source keeps it).
constexpr size_t DROP_TEXT_LIMIT = size_t{1} << 20;

// A row of an edit frame's structure pane (set_tree): its depth (0 the
// root), its text and the line of the script it stands for (-1: none).
struct TreeRowSpec {
  int depth = 0;
  std::u32string text;
  int32_t line = -1;
  bool operator==(const TreeRowSpec&) const = default;
};

// A button of an edit or trace frame's tool bar: its command (reported
// through SessionEvents::command), what it is, its tip and a named icon
// of the theme. The search box takes the texts entered before as its list.
// A list box (TOOL_LIST_BOX) offers its choices with the one at `chosen`
// shown (-1: none); a choice of the user is SessionEvents::tool_choice.
constexpr int TOOL_BUTTON = 0, TOOL_SEPARATOR = 1, TOOL_CHECK = 2, TOOL_SEARCH_BOX = 3, TOOL_LIST_BOX = 4;
struct ToolButtonSpec {
  int command = 0;
  int style = TOOL_BUTTON;
  std::u32string tip;
  std::string icon;
  std::vector<std::u32string> choices;
  int chosen = -1;
  bool operator==(const ToolButtonSpec&) const = default;
};
// The search box's buttons (SessionEvents::search).
constexpr int TOOL_FIND_NEXT = 313, TOOL_FIND_PREVIOUS = 314;

// The Refactor as Method dialog: a row for each name of the selected text
// (its name as found, its new name, the index of its type in
// `type_choices`, -1 for a type not among them, shown as `type_texts`),
// the call line that will replace the selection, the method's lines as
// they will be inserted, and a message in place of the hint (a refusal
// of the last OK; empty: none).
struct RefactorDialogSpec {
  std::vector<std::u32string> old_names, new_names, type_texts;
  std::vector<std::u32string> type_choices;
  std::u32string call;
  std::vector<std::u32string> method;
  std::u32string message;
};
constexpr int REFACTOR_CHANGED = 0, REFACTOR_OK = 1, REFACTOR_CANCEL = 2;

// The options dialog of Create bound file: its check boxes (the control's
// number, text, state), the command line and icon file (each shown only
// when enabled), the Version button with the version dialog's rows and the
// identifiers its "&Add" menu offers, and a message (a refusal of the last
// OK; empty: none).
struct BindDialogSpec {
  std::u32string kind;  // the kind of bound file, for the dialog's heading
  struct Check {
    int control;
    std::u32string text;
    bool checked, enabled;
  };
  std::vector<Check> checks;
  std::u32string command_line, icon;
  bool command_line_enabled = false, icon_enabled = false, version_enabled = false;
  // A .NET assembly's key file (its field and Browse enabled while signed)
  // and isolation mode (the combo box's texts; none: not shown).
  std::u32string key_file;
  bool key_file_enabled = false;
  std::vector<std::u32string> isolation_texts;
  int isolation = 0;
  std::vector<std::pair<std::u32string, std::u32string>> version_rows;
  std::vector<std::u32string> version_identifiers;
  int version_rect[4] = {0, 0, 0, 0};  // where the version dialog was last: x, y, w, h (w 0: none)
  std::u32string message;
};
// What it answers: what (BIND_DIALOG_*), with BIND_DIALOG_CHECK the box
// (control) and its state; with OK the texts typed; with
// BIND_DIALOG_VERSION the version dialog's rows after its OK; with that
// and BIND_DIALOG_VERSION_CLOSED (its Cancel) the rectangle it had. A
// change of the isolation combo box is BIND_DIALOG_CHECK of its control.
struct BindDialogAnswer {
  int what = 0;
  int rect[4] = {0, 0, 0, 0};
  int control = 0;
  bool on = false;
  std::u32string command_line, icon, key_file;
  int isolation = 0;
  std::vector<std::pair<std::u32string, std::u32string>> version_rows;
};
constexpr int BIND_DIALOG_ISOLATION = 12289;  // the isolation combo box's control
constexpr int BIND_DIALOG_OK = 1, BIND_DIALOG_CANCEL = 2, BIND_DIALOG_CHECK = 3, BIND_DIALOG_VERSION = 4,
              BIND_DIALOG_VERSION_CLOSED = 5;

// The tray icon's commands (SessionEvents::tray): its menu's Weak and
// Strong Interrupt, Cancel (nothing), and Show Session (also its click).
constexpr int TRAY_WEAK = 100, TRAY_STRONG = 101, TRAY_CANCEL = 102, TRAY_SHOW = 104;

// What a cancel window shows (cancel_open's options).
constexpr int CANCEL_BAR = 0x1, CANCEL_MESSAGE = 0x2, CANCEL_HIDDEN = 0x4, CANCEL_TIMER = 0x8, CANCEL_NO_BUTTON = 0x10;

// The CONFIRM box of an object about to be replaced by another: its title,
// a question, the object that is there and the one that would replace it,
// each with a named icon of the theme (empty: none).
struct ConfirmSpec {
  std::u32string title, question, existing, replacing;
  std::string icons[3];
};

// The mark columns of edit and trace frames, 10 pixels each, in this order
// from the left: trace, stop, monitor; shown by these bits of the column
// setting (TraceStopMonitor).
constexpr int MARK_COL_TRACE = 32, MARK_COL_STOP = 64, MARK_COL_MONITOR = 128;
// A row's marks byte: bits 0-2 the stop, trace and monitor marks set, or
// MARK_ROW_NONE for a row that takes none.
constexpr uint8_t MARK_ROW_NONE = 0x80;
// With the marks byte: the row shows a line of a compiled function (a mark
// at the right end of the row, whatever columns show).
constexpr uint8_t MARK_ROW_COMPILED = 0x10;
// With the column setting's bits: the outline column (14 pixels) right of
// the mark columns, whose box on a row is mark 8 of SessionEvents::mark_click.
constexpr int MARK_COL_OUTLINE = 0x100;
constexpr int MARK_OUTLINE = 8;
// With the column setting's bits: the compile-failure column, one cell
// right of the outline column: a red line down the middle of the cell of a
// row with a failure tip (set_marks), shown as the pointer rests on it.
constexpr int MARK_COL_FAILED = 0x200;
// A row's outline byte: a block starts there (a box with a minus, with a
// plus when it is collapsed), the guide of an open block passes the row,
// ends in it, or runs down from the row's box.
constexpr uint8_t OUTLINE_BOX = 1, OUTLINE_COLLAPSED = 2, OUTLINE_PASS = 4, OUTLINE_END = 8, OUTLINE_BELOW = 16;

// What a file box offers: its title, open or save, filters as pairs of
// description and patterns ("*.tws;*.dws"), the folder and the name.
struct FileBoxSpec {
  std::u32string title;
  bool save = false;
  std::vector<std::u32string> filters;
  std::string folder, name;
};

class SessionScreen {
 public:
  virtual ~SessionScreen() = default;
  // A new frame, shown at the rectangle (w or h 0: its own size); its number
  // (> 0), or 0 when none can be made.
  virtual int open(int kind, const std::u32string& title, int x, int y, int w, int h) = 0;
  virtual void close(int frame) = 0;
  virtual void set_title(int frame, const std::u32string& title) = 0;
  // Status bar field `part` (0 the message, 1 the right-hand field).
  virtual void set_status(int frame, int part, const std::u32string& text) = 0;
  virtual void set_menus(int frame, const std::vector<MenuSpec>& menus) = 0;
  virtual void set_item(int frame, int command, bool enabled, const std::u32string* caption) = 0;
  // The column ruler above an edit or trace frame's grid, shown or not: a
  // tick at the last pixel of every character column.
  virtual void set_ruler(int frame, bool on) = 0;
  // The session frame's progress bar (a save or load under way) at percent
  // (0 to 100), drawn at once without serving the toolkit's events;
  // negative: none shows.
  virtual void progress(int frame, int percent) = 0;
  // A check item's mark (a menu item's, or a tool bar's check button).
  virtual void set_checked(int frame, int command, bool on) = 0;
  // The cells a margin of the mark columns the setting shows takes (10
  // pixels each, and 14 for the outline column, rounded up to whole cells;
  // one more for the compile-failure column).
  virtual int mark_cells(int columns) = 0;
  // The mark columns of a frame (the setting's bits, MARK_COL_OUTLINE and
  // MARK_COL_FAILED among them; 0 none), drawn over mark_cells(columns)
  // cells of the grid after its first `lead` cells (the line numbers'),
  // each row's marks, each row's outline bytes and each row's failure tip
  // (empty: none).
  virtual void set_marks(int frame, int lead, int columns, const std::vector<uint8_t>& rows,
                         const std::vector<uint8_t>& outline, const std::vector<std::u32string>& failures) = 0;
  // The rows and columns the frame's grid shows whole (at least 1 × 1).
  virtual void grid_size(int frame, int* rows, int* cols) = 0;
  // The colours of the scheme's elements (256 each, 0xRRGGBB) that cells
  // with ATTR_SCHEME take; every frame is drawn again. Empty: none.
  virtual void set_scheme(const std::vector<uint32_t>& fg, const std::vector<uint32_t>& bg) = 0;
  // The grid's cells (rows × cols, row-major), the caret's cell and shape
  // (0 none, 1 a bar, 2 a block). Only rows that changed are drawn again.
  virtual void paint(int frame, int rows, int cols, const GridCell* cells, int crow, int ccol, int caret) = 0;
  virtual void present(int frame) = 0;
  // The frame's rectangle on the screen (false for no such frame).
  virtual bool rect(int frame, int* x, int* y, int* w, int* h) = 0;
  // The frame's grid drawn onto a cairo context (cairo_t*) within its
  // clip (benchmarks).
  virtual void draw_grid(int frame, void* cairo) = 0;
  // A PNG of the frame's grid (tests).
  virtual bool snapshot(int frame, const char* file) = 0;
  virtual void beep() = 0;
  // The busy (wait) pointer over every frame, or the arrow.
  virtual void set_busy(bool busy) = 0;
  // Boxes that do not wait: their answers come through SessionEvents.
  virtual void ask_file(int frame, int token, const FileBoxSpec& spec) = 0;
  // The exit box with its boxes ticked as the word says (0x2000 ...).
  virtual void ask_exit(int frame, int word) = 0;
  // The greeting: a borderless window in the middle of the screen showing
  // the picture (w × h pixels 0xRRGGBB, top row first) above the others,
  // never taking the keyboard; nothing when one is shown. False when none
  // could be made.
  virtual bool greet(int w, int h, const std::vector<uint32_t>& px) = 0;
  virtual void greet_end() = 0;
  // A cancel window of a long operation, above the others, not sizable:
  // a progress bar (range 0 to 100 until set; with CANCEL_TIMER advanced
  // every `period` ms, 0: 1000), a message line and a Cancel button as the
  // options ask, its client area 400 wide and 30 high for the bar, 30 for
  // the message, 40 for the button. Its number (> 0), or 0.
  virtual int cancel_open(int options, const std::u32string& title, int period) = 0;
  // The message line's text (the window shows).
  virtual void cancel_text(int window, const std::u32string& text) = 0;
  // The bar one step on; past its top it starts again at 0.
  virtual void cancel_step(int window) = 0;
  // The bar's range 0 to top, at pos.
  virtual void cancel_range(int window, int pos, int top) = 0;
  virtual void cancel_close(int window) = 0;
  // The CONFIRM box, modal over the frame (0: over none).
  virtual void ask_confirm(int frame, int token, const ConfirmSpec& spec) = 0;
  // A tool window (a read-only text view) docked at the bottom of the
  // session frame or floating at the rectangle (w or h 0: 100 100 to 800
  // 500); made at its first use, moved between the two by docked.
  virtual void tool(int tool, const std::u32string& title, bool docked, int x, int y, int w, int h) = 0;
  virtual void tool_text(int tool, const std::u32string& text) = 0;
  // A tool window that shows a list in place of its text: the column
  // titles and the rows, the last row scrolled into view (the text of
  // tool_text is still what tool_state gives). An unchanged list is not
  // filled again.
  virtual void tool_list(int tool, const std::vector<std::u32string>& titles,
                         const std::vector<std::vector<std::u32string>>& rows) = 0;
  // Whether the floating window stays above the others.
  virtual void tool_set_on_top(int tool, bool on) = 0;
  // Its state: shown, docked, the floating rectangle, its text, and
  // whether a close button shows.
  virtual bool tool_state(int tool, bool* docked, int* x, int* y, int* w, int* h, std::u32string* text,
                          bool* closable) = 0;
  // How long the pointer rests before SessionEvents::pointer tells (0: it
  // never does).
  virtual void set_pointer_delay(int ms) = 0;
  // The status line of an edit or trace frame, drawn in parts: part 0 (to
  // 150 pixels) the state of what is edited, part 1 (to 150 pixels before
  // the right edge) the first of `alternates` (longest first) whose width
  // fits the part, else the last cut with an ellipsis, part 2 the caret's
  // place. A tip frame shows parts 0 and 1 only, part 1 to the end.
  virtual void set_status_line(int frame, const std::u32string& state, const std::vector<std::u32string>& alternates,
                               const std::u32string& position) = 0;
  // The whole of a row's line in a pop-up (the long-line window) over the
  // row from the grid's left edge, while the middle button that went down
  // on that row is held (nothing once it was let go; keys meanwhile are
  // lost): as many cells a row as the monitor's work area has room for,
  // rows after the first indented by margin + 1 cells behind a bar, at
  // most as many characters as the screen holds cells.
  virtual void long_line(int frame, int row, const std::u32string& text, int margin) = 0;
  // The tray icon, a StatusNotifierItem on the user's session bus (the one
  // DBUS_SESSION_BUS_ADDRESS names), with this tip, registered with the
  // host's watcher whenever one runs; a later call changes the tip, an
  // empty tip takes the icon away. False when there is no icon.
  virtual bool tray(const std::u32string& tip) = 0;
  // Shift+Pause held for the interpreter wherever the keyboard is on the
  // desktop (an X key grab served by a thread of its own, so it comes while
  // APL runs): fire is called on that thread, and so must be a function a
  // signal handler may call. Null lets the key go. False when the key
  // cannot be held (no X server, another program holds it).
  virtual bool desktop_hotkey(void (*fire)()) {
    (void)fire;
    return false;
  }
  // An edit or trace frame's tool bar above its grid (and ruler): its
  // buttons in order; none: no tool bar. An unchanged list is kept as it
  // is (the search box keeps what is typed into it). The check buttons'
  // state is set_checked's.
  virtual void set_toolbar(int frame, const std::vector<ToolButtonSpec>& buttons) = 0;
  // An edit or trace frame's status line shown or taken away (a tip's
  // stays).
  virtual void show_status_line(int frame, bool on) = 0;
  // The structure pane left of an edit frame's grid (and ruler), 150
  // pixels wide, every item open; no rows: no pane. An unchanged list is
  // kept as it is.
  virtual void set_tree(int frame, const std::vector<TreeRowSpec>& rows) = 0;
  // A Debugger page (a trace frame of FRAME_DEBUGGER) goes to the tab of
  // APL thread `tid` ("TID: Tid"), made in thread order when there is
  // none; a tab left empty goes. The strip shows with more than one tab,
  // or with one of a thread other than 0.
  virtual void set_frame_thread(int frame, int tid) = 0;
  // The Refactor as Method dialog over the frame, which does not wait:
  // what the user does comes through SessionEvents::refactor_answer, and
  // Escape or closing it is Cancel. Again with the same token: the call,
  // the method, the message and the rows' types change (the names typed
  // stay). Only one shows: a new token replaces the one shown.
  virtual void refactor_dialog(int frame, int token, const RefactorDialogSpec& spec) = 0;
  virtual void refactor_dialog_close(int token) = 0;
  // The options dialog of Create bound file over the frame, which does
  // not wait (SessionEvents::bind_answer; Escape or closing it is Cancel).
  // Again with the same token: its boxes, command line and message change.
  virtual void bind_dialog(int /*frame*/, int /*token*/, const BindDialogSpec& /*spec*/) {}
  virtual void bind_dialog_close(int /*token*/) {}
  // Move to Class's class selector: a window 200 by 200 pixels at the
  // pointer, owned by the frame, holding a tree of the nodes with the
  // keyboard in it. It does not wait: a node opened whose children are not
  // known yet is reported, and the nodes come again with the same token; a
  // key pressed in the tree, or the window losing the keyboard, closes it.
  // Only one shows: a new token replaces the one shown.
  virtual void class_selector(int frame, int token, const std::vector<ToolNode>& nodes) {
    (void)frame, (void)token, (void)nodes;
  }
  virtual void class_selector_close(int token) { (void)token; }
  // The Debugger's tabs brought up to date: the text of each thread's tab
  // listed (where it changed; a thread not listed keeps its text), the tab
  // of APL thread `current` selected when there is one (the session's
  // choice, not reported through thread_tab), and the strip shown by the
  // rule of set_frame_thread. Nothing without a Debugger.
  virtual void debugger_tabs(int current, const std::vector<std::pair<int, std::u32string>>& texts) {
    (void)current, (void)texts;
  }
};

using SessionEntry = SessionScreen* (*)(const SessionEvents*);

// The toolkit's session screen, loading the module when needed (the GUI
// objects then use the toolkit too); null, with the reason, when the
// toolkit cannot start.
SessionScreen* session_screen(const SessionEvents* events, std::string* why);

}  // namespace tv::gui
