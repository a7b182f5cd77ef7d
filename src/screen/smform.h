// The forms of ⎕SM on the host: a field matrix read and validated into a
// table of fields, the field types' display (character, numeric, date), and
// drawing into a screen buffer. Nothing here allocates in the workspace:
// validation reads the matrix where it lies and reports what it would
// convert (upper- or lower-cased text) in the fields themselves.
//
// Fields are one flat table: the top-level form's fields first, in ⎕SM row
// order, then the fields of each sub-form, each sub-form's contiguous. A
// sub-form field names its first child and their count; a child names its
// holder. Walks over sub-forms use explicit stacks (at most kMaxDepth
// levels; deeper is LIMIT ERROR).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "screen/buffer.h"
#include "ws/ws.h"

namespace tv::sm {

constexpr int kMaxDepth = 64;

enum Family : uint8_t { FAM_CHAR = 0, FAM_NUMERIC = 1, FAM_DATE = 2, FAM_SUBFORM = 3 };

// Behaviour bits.
enum : int {
  B_EXIT_LEAVE = 1, B_EXIT_CHANGED = 2, B_EXIT_BAD = 4, B_EXIT_EDGE = 8, B_EXIT_ENTER = 16,
  B_SKIP = 64, B_KEEP_IN = 128, B_HOME_FIRST = 256, B_PROTECTED = 512, B_KEEP_HIGHLIGHT = 1024,
  B_NORMAL_CURSOR = 2048, B_ROWS = 4096, B_LIVE = 8192, B_AUTOTAB = 16384, B_PUSH_OFF = 32768,
  B_CLEAR_FIRST = 65536,
};

// One element of numeric or date contents: a number, or a text.
struct Elem {
  bool is_text = false;
  double num = 0;
  std::u32string text;
};

struct NumFormat {
  int int_w = 0, dec_w = 0, total = 0;
  bool negative = false;
};

struct Field {
  int form_row = 0;           // its row in its own form (0-origin)
  int parent = -1;            // the sub-form field that holds it
  int first_child = -1, nchild = 0;
  int child_ncols = 0;        // columns of the sub-form's matrix
  bool child_sorted = true;
  int ncols = 3;              // columns of its form's matrix
  int level = 0;              // 0 top level
  int top = 0, left = 0, depth = 0, width = 0;  // relative to the holder's data origin
  int first_row = 0, first_col = 0;              // first content row/column shown, 0-origin
  int type = 0, behaviour = 0;
  uint8_t family = FAM_CHAR;
  uint32_t attr = 0;               // packed base attribute
  std::vector<uint32_t> attrs;     // packed, one per element, when column 8 is an array
  bool has_active = false;
  uint32_t active = 0;
  int vgroup = 0, hgroup = 0;
  int crows = 0, ccols = 0;
  std::u32string text;             // character contents, crows × ccols
  std::vector<Elem> elems;         // numeric and date contents
  bool nested = false;             // the contents were nested
  bool converted = false;          // validation changed the text (types 3, 4)
  NumFormat fmt;

  int bottom() const { return top + depth - 1; }
  int right() const { return left + width - 1; }
  int data_row() const { return top - first_row; }
  int data_col() const { return left - first_col; }
  int elements() const { return family == FAM_CHAR ? crows * ccols : static_cast<int>(elems.size()); }
};

struct Form {
  std::vector<Field> f;
  int top_count = 0, top_ncols = 0;
  bool top_sorted = true;
};

// Screen size and ⎕PP for validation and display.
struct Env {
  int rows = 25, cols = 79;
  int pp = 10;
};

// Validates the field matrix (a nested or simple matrix of 3 to 13 columns)
// into form. Signals the ⎕SM errors.
void validate(Ref matrix, const Env& env, Form* form);

// ---- field types -------------------------------------------------------------------
int type_class(int type);
// Separators of a numeric type's class.
struct Separators {
  char32_t decimal = U'.', thousands = 0;
};
Separators separators_of(int type);
int decimals_of(int type);
// The format of a numeric field from its contents and requested width.
NumFormat numeric_format(const Field& fd, int requested_width);
// An element's display text, right-aligned in width (width characters).
std::u32string numeric_text(const Field& fd, const Elem& e, int width, int pp);
// Reads an edited numeric text back into a number; false when it is not
// acceptable (empty, not a number with the class's separators, too many
// digits for ⎕PP).
bool numeric_parse(const std::u32string& text, int type, int pp, double* out);

// Date fields: the picture of a type, its empty-date text, and the names
// come from the format file (format.h). Day numbers count from 31 Dec 1899.
std::u32string date_text(int type, int64_t day);
int date_width(int type);
bool date_parse(const std::u32string& text, int type, int64_t* day);

// ---- drawing -----------------------------------------------------------------------
// ⎕PP for the numeric display (set by the caller before drawing).
extern int g_draw_pp;
// The screen position of field i's data origin's holder (the sum of the
// data origins of the sub-forms around it).
void holder_origin(const Form& form, int i, int* row, int* col);
struct Rect {
  int top, left, bottom, right;
};
// Field i's window on the screen, clipped to the windows of its holders.
Rect field_window(const Form& form, int i, bool clip);
// Draws every top-level field over what buf holds.
void draw_all(const Form& form, screen::Buffer& buf);
// Draws field i (a sub-form with its fields) into buf, clipped to its
// holders and to the region; with active, in its active attribute.
void draw_field(const Form& form, int i, screen::Buffer& buf, bool active);
// The text of row r (0-origin content row) of a numeric or date field.
std::u32string element_text(const Field& fd, int r, int pp);

}  // namespace tv::sm
