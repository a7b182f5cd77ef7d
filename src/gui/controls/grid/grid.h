// The Grid object: a matrix of values shown in cells, with row and column
// titles, per-row and per-column arrays kept in step with Values, a current
// cell edited through an input object, locked lines, tree rows and an undo
// history. Shared by both backends: everything here is the model; a
// backend only shows what it reads.
//
// Where the state lives (all of it saved with the workspace):
// - the properties, held by the object store as given (after the checks of
//   grid_parse);
// - private items held beside them under negative codes: the position
//   record (top row, left column, current row, current column: 0-origin;
//   top and left are display positions), the undo history (newest first, at
//   most 8 entries) and the locks (per direction an int32 vector of
//   (index, position) pairs in position order).
// Every reader checks what it reads: a damaged item reads as its default.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gui/codes.h"
#include "gui/draw/draw_api.h"
#include "ws/roots.h"
#include "ws/ws.h"

namespace tv::gui::grid {

// Property codes.
enum : int {
  G_VALUES = props::kValues, G_INDEX = props::kIndex, G_ROWTITLES = props::kRowTitles,
  G_COLTITLES = props::kColTitles227, G_CURCELL = props::kCurCell, G_TITLEWIDTH = props::kTitleWidth,
  G_CELLHEIGHTS = props::kCellHeights, G_CELLWIDTHS = props::kCellWidths, G_TITLEHEIGHT = props::kTitleHeight,
  G_INPUT = props::kInput234, G_CELLTYPES = props::kCellTypes, G_AUTOEXPAND = props::kAutoExpand,
  G_CELLSELECT = props::kCellSelect, G_RESIZEROWS = props::kResizeRows, G_RESIZECOLS = props::kResizeCols,
  G_INPUTMODEKEY = props::kInputModeKey, G_INPUTMODE = props::kInputMode, G_CELLSET = props::kCellSet,
  G_ROWTITLEFCOL = props::kRowTitleFCol, G_COLTITLEFCOL = props::kColTitleFCol,
  G_ROWTITLEDEPTH = props::kRowTitleDepth, G_COLTITLEDEPTH = props::kColTitleDepth,
  G_ROWLINETYPES = props::kRowLineTypes, G_COLLINETYPES = props::kColLineTypes, G_ROWTREEDEPTH = props::kRowTreeDepth,
  G_ROWTREESTYLE = props::kRowTreeStyle, G_ROWHIDDENDEPTH = props::kRowHiddenDepth,
  G_RESIZEROWTITLES = props::kResizeRowTitles, G_RESIZECOLTITLES = props::kResizeColTitles, G_FCOL = props::kFCol27,
  G_BCOL = props::kBCol28, G_GRIDBCOL = props::kGridBCol, G_ROWTITLEBCOL = props::kRowTitleBCol,
  G_COLTITLEBCOL = props::kColTitleBCol, G_OVERFLOWCHAR = props::kOverflowChar, G_ALIGNCHAR = props::kAlignChar,
  G_GRIDLINEFCOL = props::kGridLineFCol, G_GRIDLINEWIDTH = props::kGridLineWidth, G_SELCOLOR = props::kSelectionColor,
  G_SELALPHA = props::kSelectionColorAlpha, G_SELBORDER = props::kSelectionBorderWidth,
  G_FORMATSTRING = props::kFormatString, G_CELLFONTS = props::kCellFonts,
  // Private items.
  G_SELITEMS = props::kSelItems,
  G_STATE = -1, G_UNDO = -2, G_LOCKS = -3, G_SELECTION = -4, G_COMMENTS = -5,
  G_SORTSTATE = -6,  // ColSortState: an int32 vector, one item a column (-1 0 1)
};

// Events and methods.
enum : int {
  EV_CELLCHANGE = events::kCellChange, EV_CELLMOVE = events::kCellMove, EV_ADDROW = events::kAddRow,
  EV_ADDCOL = events::kAddCol, EV_DELROW = events::kDelRow, EV_DELCOL = events::kDelCol,
  EV_SETCELLTYPE = events::kSetCellType, EV_CELLERROR = events::kCellError, EV_ROWCHANGE = events::kRowChange,
  EV_COLCHANGE = events::kColChange, EV_CELLDOWN = events::kCellDown, EV_CELLCHANGED = events::kCellChanged,
  EV_UNDO = events::kUndo, EV_SETCELLSET = events::kSetCellSet, EV_SETROWSIZE = events::kSetRowSize,
  EV_SETCOLSIZE = events::kSetColSize, EV_DUPROW = events::kDuplicateRow, EV_DUPCOL = events::kDuplicateColumn,
  EV_CELLFROMPOINT = events::kCellFromPoint, EV_GETCELLRECT = events::kGetCellRect, EV_LOCKROWS = events::kLockRows,
  EV_LOCKCOLS = events::kLockColumns, EV_EXPANDING = events::kExpanding, EV_RETRACTING = events::kRetracting,
  EV_GRIDSELECT = events::kGridSelect, EV_GRIDCUT = events::kGridCut, EV_GRIDCOPY = events::kGridCopy,
  EV_GRIDDELETE = events::kGridDelete, EV_ADDCOMMENT = events::kAddComment, EV_DELCOMMENT = events::kDelComment,
  EV_GETCOMMENT = events::kGetComment, EV_SHOWCOMMENT = events::kShowComment, EV_HIDECOMMENT = events::kHideComment,
  EV_CLICKCOMMENT = events::kClickComment, EV_GRIDPASTE = events::kGridPaste,
  EV_GRIDPASTEERROR = events::kGridPasteError, EV_GRIDDROPSEL = events::kGridDropSel,
  EV_GRIDCOPYERROR = events::kGridCopyError, EV_ROWSETVISIBLEDEPTH = events::kRowSetVisibleDepth,
  EV_COLSORTED = events::kColSorted, EV_INDEXCHANGED = events::kIndexChanged,
};

constexpr int UNDO_LIMIT = 8;
constexpr int DEFAULT_WIDTH = 100;
// A column's width and the title column's when none is given: DEFAULT_WIDTH
// scaled for the display when the session's pixels are ScaledPixel.
int default_width();

struct State {
  int top = 0, left = 0, row = 0, col = 0;
};

// ---- the model (model.cpp)
Ref values_of(uint32_t h);  // borrowed; 0 when none
void shape_of(uint32_t h, int* rows, int* cols);
State state_of(uint32_t h);
void set_state(uint32_t h, const State& s);
// Hold a new reference under a code (taken over).
void hold(uint32_t h, int code, Ref v);
// The 0-origin type index of a cell.
int cell_type_index(uint32_t h, int row, int col);
// The cell's value (a new reference), 0 outside Values.
Ref cell_value(uint32_t h, int row, int col);
bool cell_set(uint32_t h, int row, int col);
void set_cell_set(uint32_t h, int row, int col, bool on);
// Sizes in pixels of a data row or column (hidden rows 0), of the title
// strips, and the defaults.
int row_height(uint32_t h, int row);
int col_width(uint32_t h, int col);
// The width of the grid line at a line's far edge: the GridLineWidth of its
// line type, at least 1.
int line_width(uint32_t h, bool rows, int index);
// The pixels a row or column takes on the screen: its size and, with a grid
// line wider than 1, the line's extra pixels (a line of size 0 stays out of
// sight).
int shown_size(uint32_t h, bool rows, int index);
int title_width(uint32_t h);
int title_height(uint32_t h);
int default_row_height();
// The sizes as full vectors (one item per line, defaults in place of
// negative items).
std::vector<int> sizes(uint32_t h, bool rows);
// Title depths and leaf maps (rows: true for RowTitleDepth).
std::vector<int> depths(uint32_t h, int code);
std::vector<int> leaf_map(const std::vector<int>& depths);
// The default text of title `index` (columns: letters A … Z AA …).
std::u32string default_title(int index, bool columns);
// Small values.
Ref int_vector(const std::vector<int32_t>& x);
Ref ones_matrix(uint32_t rows, uint32_t cols);
Ref nested_of(uint32_t n);
std::vector<double> numbers_of(Ref v);
// A value as it shows in a cell (numbers as APL displays them).
std::u32string value_text(Ref v);
// The FormatString that applies to a cell (paint.cpp): a simple one to
// every cell type, of a nested one the item of the cell's type (the last
// one for higher types); empty for none.
std::u32string cell_format(uint32_t h, int row, int col);
// A number (a scalar or vector) written by ⎕FMT with that format: the
// first row without its leading blanks, "-" for the minus sign; false when
// there is no format or ⎕FMT refuses it (its error goes no further).
bool format_number(const std::u32string& format, Ref v, std::u32string* out);
// The font a cell's text is drawn in (paint.cpp): its type's CellFonts
// item when that names a Font object, else the Grid's own.
draw::Font cell_font_of(uint32_t h, int row, int col);

// ---- display order and locks (lines.cpp)
// The display order of one direction: the locked lines first (in their
// order), then the others in data order. Made from the locks alone, so
// its cost does not grow with the number of lines.
struct Order {
  int count = 0;
  std::vector<int> locked;  // data indices, in position order
  std::vector<int> sorted;  // the same, ascending
  int data_at(int position) const;
  int position_of(int data) const;  // -1 outside
};
Order order_of(uint32_t h, bool rows);
int locked_count(uint32_t h, bool rows);
// The first display position that scrolls (after the locked lines).
int first_scrolling(uint32_t h, bool rows);

// ---- lines, sizes, undo, trees (lines.cpp)
// Insert (or delete) a line at data index pos; model: the line whose values,
// types and size the new one copies (-1: none). Returns false when nothing
// was deleted.
bool insert_line(uint32_t h, bool rows, int pos, bool insert, int model, int size, bool undo,
                 Ref title = 0, Ref values = 0);
void set_line_size(uint32_t h, bool rows, int index, int size, bool undo);
// Push an undo entry; the old and other values are read from root slots
// (0: none) and get references of their own.
// more_slot (0: none) holds what else the step restores: the comments of a
// deleted line.
void push_undo(uint32_t h, int kind, int row, int col, int extra1, int extra2, Ref old_slot, Ref other_slot,
               Ref more_slot = 0);
int undo(uint32_t h, int steps);
void lock_lines(uint32_t h, bool rows, Ref lines, bool lock);
// The locks of a direction as LockRows and LockColumns give them: a row of
// the locked lines and a row of their places, in place order.
Ref locks_value(uint32_t h, bool rows);
void toggle_tree(uint32_t h, int row, bool expand);
// Rows deeper in the tree than depth hidden, the others shown (nothing
// without RowTreeDepth).
void set_visible_depth(uint32_t h, int depth);
bool row_is_leaf(uint32_t h, int row);

// ---- current cell, editing and events (input.cpp)
// Store a value in a cell (with an undo entry when asked); raises CellChanged.
bool store_cell(uint32_t h, int row, int col, Ref value, bool undo);
// The default processing of CellMove: commit first when asked, then move.
// The cell becomes the selection, unless a move from the mouse lands in the
// block the press (and a drag from it) selected.
void set_current(uint32_t h, int row, int col, bool commit, bool from_mouse = false);
// Bring the current cell's input object up to date with the cell.
void load_editor(uint32_t h);
// Move the input object over the current cell (after a scroll), its text kept.
void move_editor(uint32_t h);
// Offer a move of the current cell (CellMove) and make it unless refused.
void move_current(uint32_t h, int row, int col, bool from_mouse);
// Commit the editor's value: false when it was refused (CellError).
bool commit_edit(uint32_t h);
// The input object of a cell (a handle, 0 for none).
uint32_t input_of(uint32_t h, int row, int col);
// Events and methods of the Grid (TypeOwner::process).
int grid_process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref work_slot);
// A key for the Grid or for the input object it edits with, or a mouse
// button on the Grid: true when used.
bool grid_input(uint32_t h, int ev, Ref rec_slot);
void grid_forget(uint32_t h);
// A grid line being dragged: its direction and where the pointer is.
bool line_drag(uint32_t h, bool* rows, int* at);
// Is the object the input object a Grid is editing with?
bool is_editor(uint32_t h);
// The arguments of an event, gathered in a rooted vector: each add takes
// over a new reference at once (nothing allocates between making a value
// and adding it).
class Args {
 public:
  explicit Args(uint32_t n);
  void add(Ref v);
  Ref slot() const { return r_.slot(0); }

 private:
  LocalRoots r_{1};
  uint32_t i_ = 0;
};
// Raise an event with its arguments after the object and the event:
// 1 queued, 0 nobody listens (do the default at once), -1 refused.
int raise(uint32_t h, int ev, const Args& args);

// ---- selection and blocks (blocks.cpp)
struct Block {
  int top, left, bottom, right;  // data indices, inclusive
};
// The selection's blocks (the current cell when none is held).
std::vector<Block> selection(uint32_t h);
void set_selection(uint32_t h, const std::vector<Block>& s);
// SelItems: blocks from their top-left and bottom-right cells (⎕IO-based).
void select_from(uint32_t h, Ref starts, Ref ends);
Ref selection_read(uint32_t h);
// The cell becomes the selection, or with add (Ctrl and a "Multi" style) a
// block of its own after the others; GridSelect unless the selection was
// that cell already.
void select_cell(uint32_t h, int row, int col, bool add = false);
// Is the selection's last block the one cell row col (only), or does it
// hold the cell?
bool cell_in_last_block(uint32_t h, int row, int col, bool only);
// GridSelect raised with the selection as it stands.
void raise_grid_select(uint32_t h);
// Ctrl+C: GridCopy with the data (GridCopyError when the blocks do not
// line up); its default puts the data on the clipboard (at once when not
// offered).
bool copy_selection(uint32_t h, bool offer);
// The selection cut (copied to the clipboard, then emptied) or deleted
// (emptied), each with an undo step; offer: raised first as GridCut or
// GridDelete with the selection's data, whose callback may refuse it.
bool delete_selection(uint32_t h, bool cut, bool offer);
// Does the input object check its text by a FieldType (its empty value 0)?
// Does it take an empty value (ValidIfEmpty)?
bool input_is_typed(uint32_t input);
bool input_takes_empty(uint32_t input);
void put_on_clipboard(uint32_t h, Ref values_slot, Ref flags_slot);
// A block from clipboard text (tab-separated cells, one line a row);
// false when the text holds none.
bool clipboard_block(const std::u32string& text, Ref values_slot, Ref flags_slot);
// Paste a value at the selection: 0, or the GridPasteError code raised (4
// an item of rank 3 or more, 5 a block that does not fit).
int paste(uint32_t h, Ref values_slot, Ref flags_slot, bool undo);
// The values of a block (a matrix) into values_slot.
void block_data(uint32_t h, const Block& b, Ref values_slot);
// A block being dragged by its border: where its outline is (data
// indices); false when none is.
bool block_drag(uint32_t h, Block* outline);
// Move (or copy) a block to the cell to_row, to_col.
bool drop_block(uint32_t h, Block source, int to_row, int to_col, bool copy, bool undo);
void undo_block(uint32_t h, int kind, int row, int col, int extra1, int extra2, Ref old_value, Ref other);

// ---- comments (comments.cpp)
struct Comment {
  int row, col, height, width;
  bool shown, hover;
  std::u32string text;  // what the balloon shows
};
std::vector<Comment> comments(uint32_t h);
// Lines inserted or deleted at pos: comments after it move, those on a
// deleted line go; after a new Values those outside it go.
void comments_shift(uint32_t h, bool rows, int pos, bool insert);
void comments_fit(uint32_t h);
void comments_copy(uint32_t h, bool rows, int from, int to);
// The entries of the comments on a line (a new nested vector; 0 when it has
// none), and such entries put back, each at its own cell.
Ref comments_on_line(uint32_t h, bool rows, int pos);
void comments_put_back(uint32_t h, Ref entries_slot);
// AddComment … ClickComment (-1: not one of them).
int comment_process(uint32_t h, int ev, Ref rec_slot, Ref work_slot);
// The pointer moved over the Grid with no button down, to the cell row col
// (-1 off the cells): resting 100 ms on a commented cell raises ShowComment
// (the balloon shown in hover mode); leaving the cell of a hover balloon
// raises HideComment. The rest is timed by the one event loop.
void comment_pointer(uint32_t h, int y, int x, int row, int col);
// The data cell under a client point (-1 over a title strip).
void cell_under(uint32_t h, int y, int x, int* row, int* col);

// ---- scroll bars (bars.cpp)
constexpr int BAR = 16;  // a scroll bar's thickness in pixels
// The bars as they stand: which are shown and which can scroll (a bar of
// VScroll or HScroll -3 is shown disabled while the cells fit), and each
// one's count of scrolling lines shown, lines wholly in view, and lines
// before the origin (rows counted without the hidden ones); the client size.
struct Bars {
  bool v = false, h = false, v_on = false, h_on = false;
  int v_count = 0, v_page = 1, v_pos = 0, h_count = 0, h_page = 1, h_pos = 0;
  int w = 0, ht = 0;
};
Bars bars_of(uint32_t h);
// The client area less the bars: where titles and cells are.
void cell_area(uint32_t h, int* w, int* ht);
// The thumb's start and length on a track of that length.
void thumb_of(int track, int count, int page, int pos, int* start, int* len);
// The mouse on the bars: a press (true when it was on a bar), the pointer
// moving while a thumb is held, the button let go.
bool bar_press(uint32_t h, int y, int x);
bool bar_drag(uint32_t h, int y, int x);
bool bar_release(uint32_t h);
void bar_forget(uint32_t h);
// The mouse wheel turned by delta (120 a notch, + away from the user):
// each whole notch scrolls WHEEL_LINES rows up (down for -), the rest is
// kept for the next turn; nothing while a button or a shift key is held
// (keys: the buttons and the shift state).
constexpr int WHEEL_LINES = 3;
void wheel_scroll(uint32_t h, int delta, int keys);
// A themed step of the painting (gui/draw/themes.h), drawn before the
// shape at `at`.
struct Themed {
  size_t at;
  int part, state, x, y, w, h;
};
// The bars' shapes; with themed, the steps the theme draws in their place.
void bar_shapes(uint32_t h, const Bars& b, std::vector<draw::Shape>* out, std::vector<Themed>* themed = nullptr);

// ---- painting (paint.cpp)
// The drawing module is loaded (when a Grid is made for a window system
// that paints): painting may use it.
void paint_ready();
// The shapes of a painting; with themed (the themed look), the title faces
// are themed steps in place of flat shapes.
std::vector<draw::Shape> shapes(uint32_t h, int w, int ht, std::vector<Themed>* themed = nullptr);
void paint(uint32_t h, void* cairo_context, int w, int ht);
// The picture paint puts on the window: the one kept from the last
// painting, moved when only the origin moved since (the lines that came
// into view drawn alone), else drawn whole.
const draw::Pixels& picture(uint32_t h, int w, int ht);
void paint_forget(uint32_t h);
void paint_install();
// The cells drawn by paintings so far, a count for tests.
int64_t cells_drawn();
// The column widths that line up AlignChar are measured once; a change of
// Values (or of a cell) drops them.
void align_forget(uint32_t h);
// ColSorted: the sort image of a column (-1 descending, 0 none, 1 ascending).
void set_sort_state(uint32_t h, int col, int state);

void install();

}  // namespace tv::gui::grid
