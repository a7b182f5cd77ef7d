// ⎕SR: a keystroke loop over the fields of ⎕SM. The form is read from ⎕SM
// into the host table of fields, edited there, and the changed contents and
// scroll positions are written back into ⎕SM when ⎕SR ends (also when an
// error or an interrupt ends it). Keys come from the terminal through the
// type-ahead queue; every wait is a round of the event loop.
#include "screen/quadsr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <string>

#include "base/error.h"
#include "gui/events.h"
#include "gui/gui.h"
#include "base/config.h"
#include "platform/console.h"
#include "platform/eventloop.h"
#include "platform/term.h"
#include "screen/format.h"
#include "screen/sm.h"
#include "base/keydecode.h"
#include "base/keyq.h"
#include "base/keys.h"
#include "sysfn/dispatch.h"
#include "sysfn/sysvars.h"
#include "sysfn/values.h"
#include "text/overstrike.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv::sm {

namespace {

// Raises error en for this module. It never returns, so callers need no path after it, and the
// line number passed in is the one where the check failed.
[[noreturn]] void sr_err(int en, int line) { signal_error_at(en, 0, 0, "quadsr", line); }

// Keys handled here have negative codes, which leaves positive values for characters: edit_key
// treats key > 0 as a character to type. Zero means no key. The two K_GUI codes are made by
// read_key itself to report a queued GUI event.
enum : int32_t {
  K_GUI_RESUME = -90, K_GUI_END = -91, K_WI = -1, K_SI = -2, K_QT = -3, K_ER = -4, K_TB = -5, K_BT = -6, K_EP = -7, K_UC = -8, K_DC = -9,
  K_RC = -10, K_LC = -11, K_US = -12, K_DS = -13, K_RS = -14, K_LS = -15, K_UL = -16, K_DL = -17,
  K_RL = -18, K_LL = -19, K_HO = -20, K_CT = -21, K_PT = -22, K_IN = -23, K_II = -24, K_DI = -25,
  K_DP = -26, K_DB = -27, K_RD = -28, K_NB = -45, K_NS = -46, K_ST = -47, K_EN = -48, K_IF = -49,
  K_HK = -50, K_D1 = -56, K_D5 = -60, K_U1 = -61, K_U5 = -65, K_HT = -85, K_TH = -86, K_SR = -107,
};

// The end of the loop: a termination code and the key that ended it.
struct Done {
  // A sum of bits: 1 field left, 2 left with changes, 4 unacceptable contents, 8 edge of the form
  // or field, 16 field entered, 32 time ran out, 64 press over a skipped field, 131072 a GUI
  // binding ended the wait. For example 5 is 1 + 4: left while its contents were bad.
  int code;
  // Zero when a movement, not a terminating key, ended the loop; quadsr_run turns that into
  // IC_NONE.
  int32_t key;
};

// The clip buffer belongs to the process and outlives ⎕SR.
struct Clip {
  std::u32string text;
  // A paste into a numeric field needs this flag, while character and date fields take the text. A
  // cut in a live field sets the number and empties the text.
  bool has_number = false;
  double number = 0;
};
Clip g_clip;

// The number being typed into a live numeric field, kept as digits until the entry is committed.
// live_key changes the digits and live_show turns them into the element's value after each
// accepted key.
struct LiveState {
  bool active = false;
  bool neg = false, point = false;
  // Digits before and after the decimal point, without separators. idig holds no leading zero: 0.5
  // is kept as an empty idig and the ddig "5".
  std::string idig, ddig;
  int row = -1;
};

// The state of one ⎕SR run. It edits the caller's form in place and keeps references to the form
// and the base screen, so both must outlive it. cur indexes list, and list gives the index in
// form_.f; mixing up the two picks the wrong field.
class Reader {
 public:
  Reader(Form& form, const Env& env, const screen::Buffer& base) : form_(form), env_(env), base_(base) {}

  std::vector<int> list;          // field indexes, in tab order
  std::vector<int> changes;       // change flags per list entry
  std::vector<bool> terminating;  // set by keys()
  std::vector<int32_t> term_keys;
  // Set when the terminating keys were given as an empty vector.
  bool all_keys_end = false;
  // One moment for the whole run: it is set once before the loop, and keys do not push it back.
  int64_t deadline = loop::kNever;
  // Null until the terminal session exists; mouse_field then finds nothing.
  FormKeyDecoder* decoder = nullptr;
  // GUI objects are named: their queued events are served while keys are
  // waited for; one whose binding ends a wait ends ⎕SR (held back after a
  // refusal until the next key).
  bool gui = false;
  bool gui_hold = false;

  int cur = 0;  // list position
  // The cursor in screen coordinates, 0-origin. Subtract the field's origin to get the content row
  // and column.
  int crow = 0, ccol = 0;
  bool insert = false;
  // False until the first key has been acted on or a field has been left. While it is false, beep
  // is silent and exit_bits gives 0, so a key handed over by the caller cannot end ⎕SR through
  // those bits.
  bool processed = false;
  // True from entering a field, or a new row of a field with B_ROWS, until the contents are
  // edited; B_CLEAR_FIRST depends on it.
  bool first_key = true;
  // Changes made since the current field was entered; merged into changes when the field is left.
  int cbits = 0;
  std::vector<bool> edited_rows;  // numeric and date rows held as text
  LiveState live;

  Done run(int32_t first_key_code);
  bool home_of(int i, int* r, int* c) const { return home(i, r, c); }
  bool place(int i, int* r, int* c) const { return find_position(i, 0, 0, r, c, false); }
  // The Done can be dropped: with initial set, enter_field does none of the leaving or entering
  // tests and returns false.
  void enter_initial(int pos, int r, int c) {
    Done d;
    enter_field(pos, r, c, false, 0, 0, &d, true);
  }
  void render(screen::Buffer& out, bool highlight) const;
  void commit_live();
  // The listed field under the last mouse report: from the field after the
  // current one round the list, the first whose window holds the place and
  // that can take the cursor there. Its list position and the place's
  // content row and column (1-origin).
  bool mouse_field(int* pos, int* row, int* col) const;

 private:
  Field& F() { return form_.f[static_cast<size_t>(list[static_cast<size_t>(cur)])]; }
  int fi() const { return list[static_cast<size_t>(cur)]; }
  void beep() {
    if (processed) platform::term_beep();
  }
  // Geometry of field i.
  void origin(int i, int* r, int* c) const {
    // Gives the screen position of content cell (0, 0). It moves as the field or a holder scrolls,
    // so it may lie outside the window and must be asked for again after a scroll.
    holder_origin(form_, i, r, c);
    *r += form_.f[static_cast<size_t>(i)].data_row();
    *c += form_.f[static_cast<size_t>(i)].data_col();
  }
  void ranges(int i, bool clip, int* r0, int* r1, int* c0, int* c1) const;
  bool find_position(int i, int dr, int dc, int* r, int* c, bool clip) const;
  bool home(int i, int* r, int* c) const;
  void show_position(int i, int r, int c);
  void scroll_field(int i, int rows, int cols);
  bool acceptable(bool store);
  int exit_bits(bool wrap_edge, bool bad) const;
  // Editing.
  bool editable_text_row(int* row, std::u32string** text, int* k);
  void hold_as_text(int row);
  int type_char(int32_t key, bool* autotab);
  int edit_key(int32_t key, bool* autotab);
  int live_key(int32_t key);
  void live_show();
  // Movement; a Done when ⎕SR ends.
  bool enter_field(int target, int r, int c, bool wrap, int dr, int dc, Done* done, bool initial);
  bool cursor_key(int32_t key, bool may_change, Done* done);
  bool next_in_direction(int dr, int dc, Done* done);
  bool tab(bool forward, Done* done);
  bool row_change(int dr, Done* done);
  bool units_column(int i, int* c) const;

  Form& form_;
  Env env_;
  const screen::Buffer& base_;
};

// The screen rows and columns where the cursor may stand. A character field spans its whole
// content, shown or not; other fields have one row per element and the columns of their window.
// With clip this is cut down to the visible window, which can leave an empty range (r0 > r1 or c0
// > c1) that callers have to test for.
void Reader::ranges(int i, bool clip, int* r0, int* r1, int* c0, int* c1) const {
  const Field& fd = form_.f[static_cast<size_t>(i)];
  int dr, dc;
  origin(i, &dr, &dc);
  Rect w = field_window(form_, i, false);
  if (fd.family == FAM_CHAR) {
    *r0 = dr;
    *r1 = dr + fd.crows - 1;
    *c0 = dc;
    *c1 = dc + fd.ccols - 1;
  } else {
    *r0 = dr;
    *r1 = dr + static_cast<int>(fd.elems.size()) - 1;
    *c0 = w.left;
    *c1 = w.right;
  }
  if (clip) {
    Rect cw = field_window(form_, i, true);
    *r0 = std::max(*r0, cw.top);
    *r1 = std::min(*r1, cw.bottom);
    *c0 = std::max(*c0, cw.left);
    *c1 = std::min(*c1, cw.right);
  }
}

// A live numeric field has a single cursor column, just left of its decimals: with the window's
// right edge at 20 and dec_w 3 it is column 17. Returns false for other fields and leaves *c
// alone.
bool Reader::units_column(int i, int* c) const {
  const Field& fd = form_.f[static_cast<size_t>(i)];
  if (fd.family != FAM_NUMERIC || !(fd.behaviour & B_LIVE)) return false;
  Rect w = field_window(form_, i, false);
  *c = w.right - fd.fmt.dec_w;
  return true;
}

bool Reader::mouse_field(int* pos, int* row, int* col) const {
  if (!decoder) return false;
  int mr = decoder->mouse_row(), mc = decoder->mouse_col();
  int n = static_cast<int>(list.size());
  // Starts one past the current field and ends with s == n, the current field itself, so where
  // windows overlap another field wins over the current one.
  for (int s = 1; s <= n; ++s) {
    int p = (cur + s) % n;
    int k = list[static_cast<size_t>(p)];
    Rect w = field_window(form_, k, true);
    if (mr < w.top || mr > w.bottom || mc < w.left || mc > w.right) continue;
    int r = mr, c = mc;
    // find_position moves the column of a live field to its units column. Comparing with the mouse
    // place afterwards rejects a press elsewhere in such a field.
    if (!find_position(k, 0, 0, &r, &c, true) || r != mr || c != mc) continue;
    int dr, dc;
    origin(k, &dr, &dc);
    *pos = p;
    *row = mr - dr + 1;
    *col = mc - dc + 1;
    return true;
  }
  return false;
}

// Checks a cursor place (dr and dc 0) or steps it by one in a direction. *r and *c are written
// only on success, so callers can try a move and keep the old place. With clip, only visible cells
// count.
bool Reader::find_position(int i, int dr, int dc, int* r, int* c, bool clip) const {
  const Field& fd = form_.f[static_cast<size_t>(i)];
  if (fd.family == FAM_SUBFORM) return false;
  int r0, r1, c0, c1;
  ranges(i, clip, &r0, &r1, &c0, &c1);
  if (r0 > r1 || c0 > c1) return false;
  int nr = *r, nc = *c;
  if (dr < 0) {
    // A step from outside the range lands on its nearest edge, which is how the cursor crosses
    // from one field into another. For rows 5 to 9, a step down from row 2 gives max(3, 5) = 5,
    // and a step down from row 9 gives 10 and fails.
    nr = std::min(nr - 1, r1);
    if (nr < r0) return false;
  } else if (dr > 0) {
    nr = std::max(nr + 1, r0);
    if (nr > r1) return false;
  } else if (nr < r0 || nr > r1) {
    return false;
  }
  int units;
  if (units_column(i, &units)) {
    // There is only one column, so a sideways step fails and the cursor key goes on to look for
    // another field.
    if (dc != 0) return false;
    nc = units;
  } else if (dc < 0) {
    nc = std::min(nc - 1, c1);
    if (nc < c0) return false;
  } else if (dc > 0) {
    nc = std::max(nc + 1, c0);
    if (nc > c1) return false;
  } else {
    if (nc < c0 || nc > c1) return false;
    // Changing rows in a field with both behaviours starts at the first column; a check without a
    // step keeps the column.
    if ((fd.behaviour & B_HOME_FIRST) && (fd.behaviour & B_ROWS) && nr != *r) nc = c0;
  }
  *r = nr;
  *c = nc;
  return true;
}

// The top left visible cell, pulled into the content's range when the window shows more than the
// content. The inner max keeps the bounds of clamp in order when the content is empty;
// find_position then reports the failure.
bool Reader::home(int i, int* r, int* c) const {
  Rect w = field_window(form_, i, true);
  int r0, r1, c0, c1;
  ranges(i, false, &r0, &r1, &c0, &c1);
  *r = std::clamp(w.top, r0, std::max(r0, r1));
  *c = std::clamp(w.left, c0, std::max(c0, c1));
  return find_position(i, 0, 0, r, c, false);
}

// Moves the scroll position of a field and of the fields scrolling with it. Nothing is limited
// here: callers work out amounts that stay within the content.
void Reader::scroll_field(int i, int rows, int cols) {
  Field& fd = form_.f[static_cast<size_t>(i)];
  std::vector<int> todo;
  // Fields with the same nonzero group number and the same parent scroll together, but only if the
  // form has enough columns to hold the group. Otherwise the field scrolls alone. The columns
  // below follow the same rule with hgroup.
  if (rows && fd.vgroup && fd.ncols >= 12) {
    for (size_t k = 0; k < form_.f.size(); ++k)
      if (form_.f[k].vgroup == fd.vgroup && form_.f[k].parent == fd.parent) todo.push_back(static_cast<int>(k));
  } else if (rows) {
    todo.push_back(i);
  }
  for (int k : todo) form_.f[static_cast<size_t>(k)].first_row += rows;
  todo.clear();
  if (cols && fd.hgroup && fd.ncols >= 13) {
    for (size_t k = 0; k < form_.f.size(); ++k)
      if (form_.f[k].hgroup == fd.hgroup && form_.f[k].parent == fd.parent) todo.push_back(static_cast<int>(k));
  } else if (cols) {
    todo.push_back(i);
  }
  for (int k : todo) form_.f[static_cast<size_t>(k)].first_col += cols;
}

// Scrolls the field (from its outermost holder inwards) so that (r, c)
// shows, then places the cursor there.
void Reader::show_position(int i, int r, int c) {
  std::vector<int> chain;
  // Collects the field and its holders up to the top level, whose parent is negative. The
  // outermost holder ends up last, hence the backward loop below.
  for (int k = i; k >= 0; k = form_.f[static_cast<size_t>(k)].parent) chain.push_back(k);
  for (size_t j = chain.size(); j-- > 0;) {
    int k = chain[j];
    const Field& fd = form_.f[static_cast<size_t>(k)];
    // Asked for inside the loop because scrolling an outer holder has moved the windows within it.
    Rect w = field_window(form_, k, false);
    int dr = 0, dc = 0;
    // The smallest scroll that brings the place to the window's edge. With w.top 5 and r 3, dr is
    // -2: first_row drops by 2, the content moves down two rows and r becomes 5.
    if (r < w.top) dr = r - w.top;
    if (r > w.bottom) dr = r - w.bottom;
    // Numeric fields have no sideways scroll; their text is laid out to the width of the window.
    if (fd.family != FAM_NUMERIC) {
      if (c < w.left) dc = c - w.left;
      if (c > w.right) dc = c - w.right;
    }
    if (dr || dc) {
      scroll_field(k, dr, dc);
      // What was at (r, c) moved by the scroll.
      r -= dr;
      c -= dc;
    }
  }
  // Even after scrolling, the place can be hidden by a holder's window or lie off the screen. That
  // is an error, since the cursor could not be shown there.
  Rect cw = field_window(form_, i, true);
  if (r < cw.top || r > cw.bottom || c < cw.left || c > cw.right || r < 0 || c < 0 || r >= env_.rows ||
      c >= env_.cols)
    sr_err(54, __LINE__);
  crow = r;
  ccol = c;
}

// Builds the picture from scratch: base screen, all fields, then the active colour of the current
// field if asked for. It changes no field, so it can be called at any time.
void Reader::render(screen::Buffer& out, bool highlight) const {
  out.assign(base_.view());
  draw_all(form_, out);
  if (highlight && !list.empty()) {
    const Field& fd = form_.f[static_cast<size_t>(list[static_cast<size_t>(cur)])];
    if (fd.has_active) {
      Rect w = field_window(form_, list[static_cast<size_t>(cur)], true);
      // Where each row is an entry of its own, only the cursor's row is highlighted.
      if (fd.behaviour & B_ROWS) w.top = w.bottom = crow;
      // Recolour only the cells this field shows (fields over it keep
      // theirs): its own cells, found by drawing it alone on a marker.
      screen::Buffer mark(out.rows(), out.cols());
      mark.fill(0, 0, out.rows() - 1, out.cols() - 1, {0, 0xFFFFFFFFu});
      draw_field(form_, list[static_cast<size_t>(cur)], mark, false);
      // The window may reach past the screen, so the loops are cut to the buffer.
      for (int rr = std::max(0, w.top); rr <= std::min(w.bottom, out.rows() - 1); ++rr)
        for (int cc = std::max(0, w.left); cc <= std::min(w.right, out.cols() - 1); ++cc) {
          const screen::Cell& m = mark.at(rr, cc);
          // A cell is recoloured if the field drew it (the marker is gone) and the full picture
          // holds the same cell there. A differing cell belongs to something drawn over the field.
          if (m.attr != 0xFFFFFFFFu && m == out.at(rr, cc)) out.at(rr, cc).attr = fd.active;
        }
    }
  }
}

// ---- field contents as text while edited ---------------------------------------

void Reader::hold_as_text(int row) {
  // Turns a numeric or date element into text that can be edited a character at a time. It stays
  // text until acceptable(true) reads it back.
  Field& fd = F();
  if (row < 0 || row >= static_cast<int>(fd.elems.size())) return;
  if (edited_rows.size() < fd.elems.size()) edited_rows.resize(fd.elems.size(), false);
  // Already held: formatting it again would throw away what was typed.
  if (edited_rows[static_cast<size_t>(row)]) return;
  std::u32string t = element_text(fd, row, env_.pp);
  // Padded or cut to the field's width, so that a window column is directly an index into the
  // text.
  t.resize(static_cast<size_t>(fd.width), U' ');
  fd.elems[static_cast<size_t>(row)].is_text = true;
  fd.elems[static_cast<size_t>(row)].text = t;
  edited_rows[static_cast<size_t>(row)] = true;
}

// The text being edited under the cursor and the cursor's index in it.
bool Reader::editable_text_row(int* row, std::u32string** text, int* k) {
  // For a character field only the row and index are set, and the caller takes the row out of
  // fd.text; *text is set for element fields alone. A side effect on those is that the element is
  // turned into text. Returns false when the cursor is not on a character that can be edited.
  Field& fd = F();
  int dr, dc;
  origin(fi(), &dr, &dc);
  if (fd.family == FAM_CHAR) {
    *row = crow - dr;
    if (*row < 0 || *row >= fd.crows) return false;
    *k = ccol - dc;
    return *k >= 0 && *k < fd.ccols;
  }
  if (fd.family == FAM_SUBFORM) return false;
  *row = crow - dr;
  if (*row < 0 || *row >= static_cast<int>(fd.elems.size())) return false;
  hold_as_text(*row);
  Rect w = field_window(form_, fi(), false);
  *k = ccol - w.left;
  *text = &fd.elems[static_cast<size_t>(*row)].text;
  return *k >= 0 && *k < static_cast<int>((*text)->size());
}

// Validates (and with store, stores) the text rows of the current numeric
// or date field.
bool Reader::acceptable(bool store) {
  // Character fields and sub-forms accept anything, so only numeric and date fields are checked,
  // and in those only rows held as text. Without store nothing is changed, which suits exits that
  // just report whether the contents are bad.
  Field& fd = F();
  if (fd.family != FAM_NUMERIC && fd.family != FAM_DATE) return true;
  bool ok = true;
  for (size_t r = 0; r < edited_rows.size() && r < fd.elems.size(); ++r) {
    if (!edited_rows[r]) continue;
    Elem& e = fd.elems[r];
    double v = 0;
    int64_t day = 0;
    bool good;
    if (fd.family == FAM_NUMERIC) {
      good = numeric_parse(e.text, fd.type, env_.pp, &v);
    } else {
      std::u32string t = e.text;
      size_t a = t.find_first_not_of(U' ');
      // A blank date row is good and means day 0; the comma expression sets the day and yields
      // true.
      good = a == std::u32string::npos ? (day = 0, true) : date_parse(t, fd.type, &day);
      if (!good && date_has_picture(fd.type)) {
        // The empty-date text (or the picture itself) stands for day 0.
        std::u32string empty = date_text(fd.type, 0);
        std::u32string tt = t.substr(a);
        while (!tt.empty() && tt.back() == U' ') tt.pop_back();
        if (tt == empty) good = true, day = 0;
      }
      v = static_cast<double>(day);
    }
    // A bad row stays as text and the loop goes on. With store the good rows are therefore
    // converted even when the result is false.
    if (!good) {
      ok = false;
      continue;
    }
    if (store) {
      e.is_text = false;
      e.num = v;
      e.text.clear();
      edited_rows[r] = false;
    }
  }
  // The layout depends on the values of the whole column, so it is worked out again only once no
  // row is left as unreadable text.
  if (ok && store && fd.family == FAM_NUMERIC) fd.fmt = numeric_format(fd, fd.width);
  return ok;
}

// Works out which of the current field's exit conditions hold; a nonzero result makes the movement
// code end ⎕SR. With B_EXIT_LEAVE and B_EXIT_CHANGED on a changed field, the sum is 1 + 2 = 3.
int Reader::exit_bits(bool wrap_edge, bool bad) const {
  const Field& fd = form_.f[static_cast<size_t>(list[static_cast<size_t>(cur)])];
  if (!processed) return 0;
  int b = 0;
  if (fd.behaviour & B_EXIT_LEAVE) b |= 1;
  if ((fd.behaviour & B_EXIT_CHANGED) && cbits) b |= 2;
  if ((fd.behaviour & B_EXIT_BAD) && bad) b |= 4;
  if (wrap_edge && (fd.behaviour & B_EXIT_EDGE)) b |= 8;
  return b;
}

// ---- typing ---------------------------------------------------------------------------

int Reader::type_char(int32_t key, bool* autotab) {
  // Puts one character at the cursor and moves right. A refused key beeps and returns 0; an
  // accepted one returns 1, which the loop adds to cbits. autotab is set when the field is full
  // and asks to be left.
  Field& fd = F();
  int row, k;
  std::u32string* text = nullptr;
  if (fd.family == FAM_SUBFORM) {
    beep();
    return 0;
  }
  char32_t ch = key > 0 ? static_cast<char32_t>(key) : U' ';
  if (fd.family == FAM_NUMERIC) {
    if (fd.behaviour & B_LIVE) return live_key(key);
    Separators sep = separators_of(fd.type);
    // The APL high minus is stored as an ordinary minus, the form the check below lets through.
    if (ch == U'¯') ch = U'-';
    // Only single characters are checked here. Whether they make a number together is decided by
    // acceptable when the row or field is left.
    bool ok = (ch >= U'0' && ch <= U'9') || ch == sep.decimal || (sep.thousands && ch == sep.thousands) ||
              ch == U'-' || ch == U' ';
    if (!ok) {
      beep();
      return 0;
    }
  }
  // Types 3 and 4 force upper and lower case. Characters from 65536 up are left as they are, since
  // wint_t need not hold them on every platform.
  if (fd.family == FAM_CHAR && (fd.type == 3 || fd.type == 4) && ch < 65536)
    ch = fd.type == 3 ? static_cast<char32_t>(std::towupper(static_cast<wint_t>(ch)))
                      : static_cast<char32_t>(std::towlower(static_cast<wint_t>(ch)));
  if (!editable_text_row(&row, &text, &k)) {
    beep();
    return 0;
  }
  // The row's characters: a character field's content row, or an element's text.
  std::u32string rowtext = fd.family == FAM_CHAR
                               ? fd.text.substr(static_cast<size_t>(row) * static_cast<size_t>(fd.ccols), static_cast<size_t>(fd.ccols))
                               : *text;
  // The first character typed after entry blanks the row from the cursor on: "ABCDE" with k 2
  // becomes "AB   " before the character goes in. A character field without B_ROWS is one text, so
  // the rows below are blanked too.
  if (first_key && (fd.behaviour & B_CLEAR_FIRST)) {
    for (size_t j = static_cast<size_t>(k); j < rowtext.size(); ++j) rowtext[j] = U' ';
    if (fd.family == FAM_CHAR && !(fd.behaviour & B_ROWS)) {
      for (size_t j = static_cast<size_t>(row + 1) * static_cast<size_t>(fd.ccols); j < fd.text.size(); ++j) fd.text[j] = U' ';
    }
  }
  if (insert) {
    // Inserting pushes the last character off the end. Unless the field allows it, only a blank
    // may be lost: "AB  " with X at 1 gives "AXB ", but a full row refuses the key.
    if (rowtext.back() != U' ' && !(fd.behaviour & B_PUSH_OFF)) {
      beep();
      return 0;
    }
    rowtext.insert(static_cast<size_t>(k), 1, ch);
    rowtext.pop_back();
  } else if (fd.family == FAM_CHAR) {
    // Overtyping a character field strikes the two characters together.
    uint32_t o = overstrike_pair(rowtext[static_cast<size_t>(k)], ch);
    // A zero from overstrike_pair means the two have no combined character, so the new one simply
    // replaces the old.
    rowtext[static_cast<size_t>(k)] = o ? static_cast<char32_t>(o) : ch;
  } else {
    rowtext[static_cast<size_t>(k)] = ch;
  }
  if (fd.family == FAM_CHAR)
    fd.text.replace(static_cast<size_t>(row) * static_cast<size_t>(fd.ccols), static_cast<size_t>(fd.ccols), rowtext);
  else
    *text = rowtext;
  first_key = false;
  // One place right, within the field.
  int r = crow, c = ccol;
  // The search covers the whole content, not just the visible part, and show_position scrolls if
  // needed. At the last column the cursor stays and, with B_AUTOTAB, the loop is asked to tab on.
  if (find_position(fi(), 0, 1, &r, &c, false))
    show_position(fi(), r, c);
  else if (fd.behaviour & B_AUTOTAB)
    *autotab = true;
  return 1;
}

// Rebuilds the element's value from the digits. The text always uses '.', whatever separator the
// field shows, because strtod reads it: neg with "12" and "5" gives -12.5, and no digits at all
// give 0.
void Reader::live_show() {
  Field& fd = F();
  double v = 0;
  std::string s = live.idig.empty() ? "0" : live.idig;
  if (!live.ddig.empty()) s += "." + live.ddig;
  v = std::strtod(s.c_str(), nullptr);
  if (live.neg) v = -v;
  fd.elems[static_cast<size_t>(live.row)].num = v;
  fd.elems[static_cast<size_t>(live.row)].is_text = false;
}

// One key in a live numeric field, where the cursor stays put and digits come in at the units or
// the decimals. Each accepted key updates the value at once, so there is no text to validate
// later.
int Reader::live_key(int32_t key) {
  Field& fd = F();
  int dr, dc;
  origin(fi(), &dr, &dc);
  int row = crow - dr;
  if (row < 0 || row >= static_cast<int>(fd.elems.size())) {
    beep();
    return 0;
  }
  // Kept to go back to when the key makes a number that does not fit.
  LiveState before = live;
  // The first key on a row starts a new number, so a typed digit replaces the value shown.
  // Deleting starts from that value instead, and pasting starts from the clip.
  if (!live.active || live.row != row) {
    live = LiveState{};
    live.active = true;
    live.row = row;
    if (key == K_DI || key == K_PT) {
      // From the value shown (DI) or the clip (PT).
      double v = key == K_PT ? g_clip.number : fd.elems[static_cast<size_t>(row)].num;
      if (key == K_PT && !g_clip.has_number) {
        live = before;
        beep();
        return 0;
      }
      int d = decimals_of(fd.type);
      char b[64];
      // The sign is kept apart, so only the size is formatted. With two decimals, 12.5 becomes
      // "12.50", split into idig "12" and ddig "5" once the trailing zero is dropped.
      std::snprintf(b, sizeof b, "%.*f", d, std::fabs(v));
      std::string t = b;
      size_t p = t.find('.');
      live.idig = t.substr(0, p);
      if (live.idig == "0") live.idig.clear();
      if (p != std::string::npos) {
        live.ddig = t.substr(p + 1);
        while (!live.ddig.empty() && live.ddig.back() == '0') live.ddig.pop_back();
        live.point = !live.ddig.empty();
      }
      live.neg = v < 0;
      if (key == K_PT) {
        live_show();
        return 1;
      }
    }
  }
  Separators sep = separators_of(fd.type);
  int d = decimals_of(fd.type);
  char32_t ch = key > 0 ? static_cast<char32_t>(key) : 0;
  if (key == K_DI) {
    // Takes the last digit typed: decimals first, then whole digits. From 12.5 repeated deletes
    // give 12, 1 and 0. The point goes with the last decimal and the sign with the last whole
    // digit.
    if (!live.ddig.empty()) {
      live.ddig.pop_back();
      if (live.ddig.empty()) live.point = false;
    } else if (!live.idig.empty()) {
      live.idig.pop_back();
      if (live.idig.empty()) live.neg = false;
    } else {
      live.point = false;
    }
  } else if (ch >= U'0' && ch <= U'9') {
    int n = static_cast<int>(live.idig.size() + live.ddig.size());
    // At most pp digits in all. After the point, types below 10 take none and others take d.
    // Before the point, room is kept for the decimals: with pp 10 and d 2, eight whole digits are
    // accepted and a ninth is refused, as 8 + 2 >= 10.
    if (n >= env_.pp || (live.point && (fd.type < 10 || static_cast<int>(live.ddig.size()) >= d)) ||
        (fd.type >= 10 && static_cast<int>(live.idig.size()) + d >= env_.pp && !live.point)) {
      beep();
      return 0;
    }
    if (live.point)
      live.ddig += static_cast<char>(ch);
    else if (!(live.idig.empty() && ch == U'0'))
      live.idig += static_cast<char>(ch);
  } else if (ch == sep.decimal) {
    // A second point, or one in a type without decimals, is refused.
    if (live.point || d == 0) {
      beep();
      return 0;
    }
    live.point = true;
  } else if (ch == U'-' || ch == U'¯') {
    // A minus flips the sign wherever the entry stands, so it can be typed before or after the
    // digits.
    live.neg = !live.neg;
  } else if (key == K_CT) {
    // Cutting copies the value to the clip and empties the digits, so the field shows zero. The
    // clip's text is emptied with it, so a later paste of text brings nothing in from an earlier
    // cut.
    g_clip.has_number = true;
    g_clip.number = fd.elems[static_cast<size_t>(row)].num;
    g_clip.text.clear();
    live.idig.clear();
    live.ddig.clear();
    live.point = live.neg = false;
  } else {
    beep();
    return 0;
  }
  live_show();
  std::u32string t = numeric_text(fd, fd.elems[static_cast<size_t>(row)], fd.width, env_.pp);
  // A star in the formatted text is taken to mean that the number does not fit the width. The
  // digits go back to the saved state, and an entry that was already under way is shown from them
  // again.
  if (t.find(U'*') != std::u32string::npos) {
    live = before;
    if (live.active) live_show();
    beep();
    return 0;
  }
  return 1;
}

// Ends the entry. The value is already in the element, so only the column's layout is worked out
// again. It uses the current field and must therefore run before cur changes.
void Reader::commit_live() {
  if (!live.active) return;
  live.active = false;
  Field& fd = F();
  fd.fmt = numeric_format(fd, fd.width);
}

// The editing keys; change bits (1 when the contents changed).
int Reader::edit_key(int32_t key, bool* autotab) {
  Field& fd = F();
  // Checked first, so a protected field refuses cutting and pasting as well as typing.
  if (fd.behaviour & B_PROTECTED) {
    beep();
    return 0;
  }
  // Live fields have no text row, so the code below, which turns the element into text, must not
  // be reached for them.
  if (fd.family == FAM_NUMERIC && (fd.behaviour & B_LIVE)) {
    if (key > 0 || key == K_DI || key == K_CT || key == K_PT) return live_key(key);
    beep();
    return 0;
  }
  if (key > 0) return type_char(key, autotab);
  int row, k;
  std::u32string* text = nullptr;
  if (!editable_text_row(&row, &text, &k)) {
    beep();
    return 0;
  }
  std::u32string rowtext = fd.family == FAM_CHAR
                               ? fd.text.substr(static_cast<size_t>(row) * static_cast<size_t>(fd.ccols), static_cast<size_t>(fd.ccols))
                               : *text;
  // The edits below work on a copy of the row and reach the field only through this, so a refused
  // key leaves the contents as they were.
  auto put_back = [&] {
    if (fd.family == FAM_CHAR)
      fd.text.replace(static_cast<size_t>(row) * static_cast<size_t>(fd.ccols), static_cast<size_t>(fd.ccols), rowtext);
    else
      *text = rowtext;
    first_key = false;
  };
  size_t uk = static_cast<size_t>(k);
  switch (key) {
    // Opens a gap at the cursor, which does not move. As with typing in insert mode, a character
    // other than a blank may fall off the end only with B_PUSH_OFF.
    case K_II:
      if (rowtext.back() != U' ' && !(fd.behaviour & B_PUSH_OFF)) {
        beep();
        return 0;
      }
      rowtext.insert(uk, 1, U' ');
      rowtext.pop_back();
      put_back();
      return 1;
    case K_DI:
      // The rest of the row closes up and a blank fills the end, which keeps the row's length:
      // "ABCD" with the cursor on B becomes "ACD ".
      rowtext.erase(uk, 1);
      rowtext.push_back(U' ');
      put_back();
      return 1;
    // A blank typed as a key: it pushes the rest along in insert mode, otherwise replaces the
    // character, and then steps right if the field has a place there.
    case K_DP: {
      if (insert) {
        if (rowtext.back() != U' ' && !(fd.behaviour & B_PUSH_OFF)) {
          beep();
          return 0;
        }
        rowtext.insert(uk, 1, U' ');
        rowtext.pop_back();
      } else {
        rowtext[uk] = U' ';
      }
      put_back();
      int r = crow, c = ccol;
      if (find_position(fi(), 0, 1, &r, &c, false)) show_position(fi(), r, c);
      return 1;
    }
    // Steps left first and then removes the character it lands on. At the first column there is
    // nothing to step to and the key is refused.
    case K_DB: {
      int r = crow, c = ccol;
      if (!find_position(fi(), 0, -1, &r, &c, false)) {
        beep();
        return 0;
      }
      show_position(fi(), r, c);
      // The row is fetched again because the step moved the cursor and may have scrolled the
      // field, so the index from before no longer applies.
      int row2;
      std::u32string* text2 = nullptr;
      int k2;
      if (!editable_text_row(&row2, &text2, &k2)) return 0;
      std::u32string rt = fd.family == FAM_CHAR
                              ? fd.text.substr(static_cast<size_t>(row2) * static_cast<size_t>(fd.ccols), static_cast<size_t>(fd.ccols))
                              : *text2;
      // Insert mode closes the gap; otherwise the character is blanked and the rest keeps its
      // place.
      if (insert) {
        rt.erase(static_cast<size_t>(k2), 1);
        rt.push_back(U' ');
      } else {
        rt[static_cast<size_t>(k2)] = U' ';
      }
      if (fd.family == FAM_CHAR)
        fd.text.replace(static_cast<size_t>(row2) * static_cast<size_t>(fd.ccols), static_cast<size_t>(fd.ccols), rt);
      else
        *text2 = rt;
      first_key = false;
      return 1;
    }
    case K_CT: {
      // The whole rest of the row goes to the clip: nothing of it is lost.
      std::u32string cut = rowtext.substr(uk);
      for (size_t j = uk; j < rowtext.size(); ++j) rowtext[j] = U' ';
      g_clip.text = cut;
      g_clip.has_number = false;
      // The clip takes the text without surrounding blanks, and its number if it reads as one.
      // Cutting at index 3 of "12345   " leaves 123 in the field and 45 in the clip.
      if (fd.family == FAM_NUMERIC) {
        size_t a = cut.find_first_not_of(U' ');
        size_t b = cut.find_last_not_of(U' ');
        g_clip.text = a == std::u32string::npos ? U"" : cut.substr(a, b - a + 1);
        double v;
        if (numeric_parse(g_clip.text, fd.type, env_.pp, &v)) {
          g_clip.has_number = true;
          g_clip.number = v;
        }
      }
      put_back();
      return 1;
    }
    case K_PT: {
      // Text that is no number cannot be pasted into a numeric field.
      if (fd.family == FAM_NUMERIC && !g_clip.has_number) {
        beep();
        return 0;
      }
      const std::u32string& clip = g_clip.text;
      if (first_key && (fd.behaviour & B_CLEAR_FIRST))
        for (size_t j = uk; j < rowtext.size(); ++j) rowtext[j] = U' ';
      std::u32string t = rowtext;
      if (insert) {
        // The text grows by the length of the clip and is then checked and cut back: "XY" put at 1
        // in "AB  " gives "AXYB" plus two blanks, which may go.
        t.insert(uk, clip);
        // Only blanks may drop off the end (others with bit 32768).
        for (size_t j = rowtext.size(); j < t.size(); ++j)
          if (t[j] != U' ' && !(fd.behaviour & B_PUSH_OFF)) {
            beep();
            return 0;
          }
        t.resize(rowtext.size());
      } else {
        // When overtyping, the clip must fit whole in the rest of the row: five characters at
        // index 3 of a row of seven would need eight and are refused. A paste never runs on to the
        // next row.
        if (uk + clip.size() > t.size()) {
          beep();
          return 0;
        }
        t.replace(uk, clip.size(), clip);
      }
      rowtext = t;
      put_back();
      return 1;
    }
    default:
      beep();
      return 0;
  }
}

// ---- movement -------------------------------------------------------------------------

bool Reader::enter_field(int target, int r, int c, bool wrap, int dr, int dc, Done* done, bool initial) {
  (void)dr;
  (void)dc;
  // Every change of field comes through here. It returns true when ⎕SR must end, with *done filled
  // in; false means the cursor was moved or the move was refused with a beep. The live entry is
  // closed first, while cur still points at the field it belongs to.
  commit_live();
  // Coming round to the same field past the end of the list counts as leaving it; a mouse press
  // inside the current field does not.
  bool leaving = !initial && (target != cur || wrap);
  if (leaving) {
    bool ok = acceptable(true);
    if (!ok) {
      // Bad contents either end ⎕SR, if the field asks for that, or keep the cursor where it is.
      if (F().behaviour & B_EXIT_BAD) {
        *done = {4 | exit_bits(false, true), 0};
        return true;
      }
      beep();
      return false;
    }
    // For a field with B_ROWS the edge is not counted here; row_change tests edges as its rows are
    // left.
    int b = exit_bits(wrap && !(F().behaviour & B_ROWS), false);
    // Merged before the exit test, so that the result reports the change even when leaving ends
    // ⎕SR. In that case cur still names the field being left.
    changes[static_cast<size_t>(cur)] |= cbits;
    if (b) {
      *done = {b, 0};
      return true;
    }
  }
  bool changed_field = target != cur || initial;
  cur = target;
  // These belong to the field, not the run. edited_rows must match the new field's elements, or
  // acceptable would read rows that were never turned into text.
  if (changed_field) {
    edited_rows.assign(F().elems.size(), false);
    cbits = 0;
    insert = false;
  }
  show_position(fi(), r, c);
  first_key = true;
  // The starting field is not tested for B_EXIT_ENTER; otherwise ⎕SR could end before a key was
  // read.
  if (leaving) {
    processed = true;
    if (F().behaviour & B_EXIT_ENTER) {
      *done = {16, 0};
      return true;
    }
  }
  return false;
}

// Looks for the next field that an arrow key can reach, trying the list in tab order forwards for
// right and down, backwards for left and up. A field qualifies if a step from the cursor lands in
// its visible part.
bool Reader::next_in_direction(int dr, int dc, Done* done) {
  bool forward = dr > 0 || dc > 0;
  int n = static_cast<int>(list.size());
  bool wrap = false;
  for (int step = 1; step <= n; ++step) {
    int p = cur + (forward ? step : -step);
    if (p >= n || p < 0) wrap = true;
    // The double remainder keeps the index positive going backwards: with n 4, cur 0 and step 1, p
    // is -1, which becomes 3.
    p = ((p % n) + n) % n;
    if (p == cur) break;
    const Field& fd = form_.f[static_cast<size_t>(list[static_cast<size_t>(p)])];
    if (fd.behaviour & B_SKIP) continue;
    int r = crow, c = ccol;
    // The cross coordinate must already lie in the field: going right from row 4, only fields with
    // row 4 visible are found, and the cursor lands at the left edge if it was short of it.
    if (!find_position(list[static_cast<size_t>(p)], dr, dc, &r, &c, true)) continue;
    // Such a field is entered at its first content cell, or at the first cell of the row reached
    // when its rows are separate entries. If no cursor can stand there, the place found above is
    // kept.
    if (fd.behaviour & B_HOME_FIRST) {
      int hr, hc;
      origin(list[static_cast<size_t>(p)], &hr, &hc);
      if (fd.behaviour & B_ROWS) hr = r;
      if (find_position(list[static_cast<size_t>(p)], 0, 0, &hr, &hc, false)) {
        r = hr;
        c = hc;
      }
    }
    return enter_field(p, r, c, wrap, dr, dc, done, false);
  }
  // No field that way: a boundary.
  bool ok = acceptable(true);
  int b = exit_bits(true, !ok);
  if (!ok && !(F().behaviour & B_EXIT_BAD)) {
    beep();
    return false;
  }
  // exit_bits gives 0 before the first key is done, so the bit for bad contents is added here as
  // well.
  if (!ok) b |= 4;
  // Nothing has been left, so the bits for leaving and for changes do not end ⎕SR by themselves;
  // they are only reported along with bit 4 or 8.
  if (b & (4 | 8)) {
    changes[static_cast<size_t>(cur)] |= cbits;
    *done = {b, 0};
    return true;
  }
  beep();
  return false;
}

// Run before the cursor goes to another row. True tells the caller to stop, either because ⎕SR
// ends or because the move was refused; in the second case *done stays empty, and callers tell the
// two apart that way.
bool Reader::row_change(int dr, Done* done) {
  Field& fd = F();
  if (fd.family == FAM_NUMERIC || fd.family == FAM_DATE) {
    if (!(fd.behaviour & B_LIVE) && !acceptable(true)) {
      if (!(fd.behaviour & B_EXIT_BAD)) {
        beep();
        return true;  // refused
      }
      int r = crow, c = ccol;
      // A step that finds no row within the whole content means the cursor is on the field's first
      // or last row.
      bool edge = !find_position(fi(), dr, 0, &r, &c, false);
      *done = {4 | exit_bits(edge, true), 0};
      return true;
    }
    commit_live();
  }
  // With B_ROWS each row behaves like a field, so leaving one is tested against the same exit
  // conditions.
  if ((fd.behaviour & B_ROWS) && processed) {
    int r = crow, c = ccol;
    bool edge = !find_position(fi(), dr, 0, &r, &c, false);
    int b = exit_bits(edge, false);
    if (b) {
      changes[static_cast<size_t>(cur)] |= cbits;
      *done = {b, 0};
      return true;
    }
  }
  return false;
}

// Moves the cursor one place, first within the field and then, if may_change allows it, to another
// field. K_NB and K_NS move like left and right but are called without that permission.
bool Reader::cursor_key(int32_t key, bool may_change, Done* done) {
  int dr = key == K_UC ? -1 : key == K_DC ? 1 : 0;
  int dc = key == K_LC || key == K_NB ? -1 : key == K_RC || key == K_NS ? 1 : 0;
  Field& fd = F();
  // A row of a numeric or date field must be readable before the cursor goes up or down from it.
  // Moves along the row leave half-typed text alone.
  if (dr && (fd.family == FAM_NUMERIC || fd.family == FAM_DATE) && !(fd.behaviour & B_LIVE)) {
    if (!acceptable(true)) {
      if (!(fd.behaviour & B_EXIT_BAD)) {
        beep();
        return false;
      }
      *done = {4 | exit_bits(false, true), 0};
      return true;
    }
  }
  int r = crow, c = ccol;
  if (find_position(fi(), dr, dc, &r, &c, false)) {
    if (dr && (fd.behaviour & B_ROWS)) {
      // A refused move comes back as true with an empty Done, which must not end the loop; hence
      // the test of both members.
      if (row_change(dr, done)) return done->key != 0 || done->code != 0 ? true : false;
      first_key = true;
    }
    commit_live();
    show_position(fi(), r, c);
    return false;
  }
  if (!may_change) {
    beep();
    return false;
  }
  if (fd.behaviour & B_KEEP_IN) {
    beep();
    return false;
  }
  return next_in_direction(dr, dc, done);
}

// Goes to the home place of the next or previous field that is not skipped. The last step is the
// current field itself, so in a list with one usable field a tab wraps back into it and counts as
// leaving.
bool Reader::tab(bool forward, Done* done) {
  int n = static_cast<int>(list.size());
  bool wrap = false;
  for (int step = 1; step <= n; ++step) {
    int p = cur + (forward ? step : -step);
    if (p >= n || p < 0) wrap = true;
    p = ((p % n) + n) % n;
    if (form_.f[static_cast<size_t>(list[static_cast<size_t>(p)])].behaviour & B_SKIP) continue;
    int r, c;
    if (!home(list[static_cast<size_t>(p)], &r, &c)) sr_err(EN_NONCE, __LINE__);
    return enter_field(p, r, c, wrap, 0, 0, done, false);
  }
  // Reached only if all fields are skipped, which quadsr_run rules out before the loop starts.
  return false;
}

// ---- the loop -------------------------------------------------------------------------

int32_t read_key(Reader& rd, bool* timed_out, bool* resized) {
  for (;;) {
    int32_t k = keyq_peek();
    if (k != KEYQ_NO_KEY) return keyq_get(false);
    // With gui_hold set, the event that was refused stays queued and is passed over; otherwise it
    // would be reported again at once and the loop would never wait for a key.
    if (rd.gui && !rd.gui_hold) {
      int e = gui::queue_next_ends_wait();
      if (e >= 0) return e ? K_GUI_END : K_GUI_RESUME;
    }
    if (platform::term_resized()) {
      *resized = true;
      return 0;
    }
    if (loop::now_ns() >= rd.deadline) {
      *timed_out = true;
      return K_SI;
    }
    int w = pump_one_message(rd.deadline);
    if (w < 0) return KEYQ_INTERRUPTED;
    if (keyq_peek() == KEYQ_NO_KEY) {
      bool ended = false;
      // The key source ended: no key will come.
      int32_t g = keyq_get(false);
      // An empty queue just means waiting on. Any other value, a key or a code saying that the
      // source ended, goes to the caller.
      if (g != KEYQ_EMPTY) return g;
      (void)ended;
    }
  }
}

// Each round draws the screen, gets a key, tests whether it ends ⎕SR and otherwise acts on it. The
// Done returned carries the reason. Errors leave by exception, and quadsr_run writes the edits
// back in that case too.
Done Reader::run(int32_t first_key_code) {
  Done done{0, 0};
  screen::Buffer view;
  int32_t handed = first_key_code;
  for (;;) {
    render(view, true);
    const Field& cf = F();
    show(view, crow, ccol, (cf.behaviour & B_NORMAL_CURSOR) ? 1 : insert ? 2 : 1);
    int32_t key;
    bool from_user = handed == 0;
    // A key from the initial state or from an automatic tab skips the tests below, so it acts as
    // an editing or movement key even if it is also a terminating one.
    if (handed) {
      key = handed;
      handed = 0;
    } else {
      bool timed_out = false, resized = false;
      keyq_source_ended(false);
      key = read_key(*this, &timed_out, &resized);
      if (resized) {
        // Only checks: rows that are still text stay so and are written back as text.
        bool bad = !acceptable(false);
        return {bad ? 4 : 0, IC_NONE};
      }
      if (key == KEYQ_INTERRUPTED || key == K_WI) sr_err(EN_INTERRUPT, __LINE__);
      if (key == KEYQ_ENDED) signal_error_at(1005, 0, 0, "quadsr", __LINE__);
      if (key == K_GUI_RESUME) {
        // A callback runs (the form is drawn again after it).
        gui::serve_one_queued();
        continue;
      }
      if (key == K_GUI_END) {
        // The binding is served only after the contents are accepted. On a refusal the event stays
        // queued, and gui_hold keeps it back until a key has been typed.
        bool ok = acceptable(true);
        if (!ok && !(F().behaviour & B_EXIT_BAD)) {
          beep();
          gui_hold = true;
          continue;
        }
        gui::serve_one_queued();
        changes[static_cast<size_t>(cur)] |= cbits;
        return {131072 | exit_bits(false, !ok), IC_NONE};
      }
      gui_hold = false;
      if (timed_out) {
        bool bad = !acceptable(false) && !(F().behaviour & B_EXIT_BAD);
        if (bad) beep();
        // 36 is 32 for the timeout plus 4. Bit 32 also makes make_result leave the key name empty.
        return {bad ? 36 : 32, IC_NONE};
      }
      // The tests before the key acts.
      bool term = all_keys_end || std::find(term_keys.begin(), term_keys.end(), key) != term_keys.end();
      if (term) {
        // Contents are stored before ending. If they are bad and the field does not let that
        // through, the terminating key is dropped with a beep.
        bool ok = acceptable(true);
        if (!ok && !(F().behaviour & B_EXIT_BAD)) {
          beep();
          continue;
        }
        changes[static_cast<size_t>(cur)] |= cbits;
        return {exit_bits(false, !ok), key};
      }
      // Codes fall as button numbers rise, so the range runs from K_D1 down to K_D5. This test
      // comes before the switch because mouse_field can also pass over such fields.
      if (key <= K_D1 && key >= K_D5 && decoder) {
        // A press over a listed field of behaviour 64 ends ⎕SR.
        int mr = decoder->mouse_row(), mc = decoder->mouse_col();
        for (size_t p = 0; p < list.size(); ++p) {
          const Field& fd = form_.f[static_cast<size_t>(list[p])];
          Rect w = field_window(form_, list[p], true);
          if ((fd.behaviour & B_SKIP) && mr >= w.top && mr <= w.bottom && mc >= w.left && mc <= w.right)
            return {64 | exit_bits(false, false), key};
        }
      }
    }
    (void)from_user;
    bool autotab = false;
    int bits = 0;
    switch (key) {
      case K_UC: case K_DC: case K_LC: case K_RC:
        if (cursor_key(key, true, &done)) return done;
        break;
      // The result is ignored: these keys stay on their row and in their field, so they fill in no
      // Done.
      case K_NS: case K_NB:
        cursor_key(key, false, &done);
        break;
      case K_TB: case K_HT:
        if (tab(true, &done)) return done;
        break;
      case K_BT: case K_TH:
        if (tab(false, &done)) return done;
        break;
      case K_ER: {
        int r = crow, c = ccol;
        Field& fd = F();
        // Only visible rows count, so on the last one shown the key does nothing and the field is
        // not scrolled.
        if (!find_position(fi(), 1, 0, &r, &c, true)) break;
        if (row_change(1, &done)) {
          if (done.code || done.key) return done;
          break;
        }
        if ((fd.behaviour & B_HOME_FIRST) && (fd.behaviour & B_ROWS)) {
          int r0, r1, c0, c1;
          ranges(fi(), true, &r0, &r1, &c0, &c1);
          // The clipped range is used, so the cursor goes to the first visible column of the new
          // row.
          c = c0;
        }
        show_position(fi(), r, c);
        break;
      }
      case K_US: case K_DS: case K_LS: case K_RS: {
        Field& fd = F();
        if ((key == K_LS || key == K_RS) && (fd.behaviour & B_LIVE)) {
          beep();
          break;
        }
        // Paging leaves the row under the cursor, so its contents are tested as for any change of
        // row.
        if ((key == K_US || key == K_DS) && row_change(key == K_US ? -1 : 1, &done)) {
          if (done.code || done.key) return done;
          break;
        }
        int r0, r1, c0, c1;
        ranges(fi(), false, &r0, &r1, &c0, &c1);
        Rect w = field_window(form_, fi(), true);
        int amount;
        // A page is one row or column less than the window, so one stays in view, and it is
        // limited to what is still hidden. A window on rows 5 to 14 moves by 9, or by 4 if only
        // four rows are hidden above. The cursor keeps its screen place.
        if (key == K_US) amount = std::min(w.bottom - w.top, std::max(0, w.top - r0));
        else if (key == K_DS) amount = std::min(w.bottom - w.top, std::max(0, r1 - w.bottom));
        else if (key == K_LS) amount = std::min(w.right - w.left, std::max(0, w.left - c0));
        else amount = std::min(w.right - w.left, std::max(0, c1 - w.right));
        if (amount > 0) {
          if (key == K_US) scroll_field(fi(), -amount, 0);
          else if (key == K_DS) scroll_field(fi(), amount, 0);
          else if (key == K_LS) scroll_field(fi(), 0, -amount);
          else scroll_field(fi(), 0, amount);
        }
        break;
      }
      case K_UL: case K_DL: case K_LL: case K_RL: case K_HO: case K_ST: case K_EN: {
        Field& fd = F();
        bool live_field = fd.family == FAM_NUMERIC && (fd.behaviour & B_LIVE);
        if (live_field && (key == K_LL || key == K_RL || key == K_ST || key == K_EN)) {
          beep();
          break;
        }
        // Leaving the entry here means that the next digit starts a new number.
        commit_live();
        int r0, r1, c0, c1;
        ranges(fi(), false, &r0, &r1, &c0, &c1);
        int r = crow, c = ccol;
        if (key == K_UL || key == K_DL) {
          if (row_change(key == K_UL ? -1 : 1, &done)) {
            if (done.code || done.key) return done;
            break;
          }
          // The ends of the whole content, not of the window; show_position below scrolls to them.
          r = key == K_UL ? r0 : r1;
        } else if (key == K_LL) {
          c = c0;
        } else if (key == K_RL) {
          c = c1;
        } else if (key == K_HO) {
          home(fi(), &r, &c);
        } else {
          // These go to the ends of the window instead of the content. For a character field with
          // content narrower than the window, the end is the content's last column.
          Rect w = field_window(form_, fi(), false);
          if (key == K_ST) c = w.left;
          else c = fd.family == FAM_CHAR && fd.ccols < fd.width ? c1 : w.right;
        }
        // Also moves the column of a live field back to its units place. If no cursor can stand
        // there, nothing moves.
        if (find_position(fi(), 0, 0, &r, &c, false)) show_position(fi(), r, c);
        break;
      }
      case K_IN:
        insert = !insert;
        break;
      case K_IF:
        insert = false;
        break;
      case K_RD: case K_SR:
        show_forget();
        break;
      case K_HK: {
        // The session's screen until the next key.
        show_session();
        bool t = false, z = false;
        // The key that ends this view is dropped. The wait still obeys the time limit and a
        // resize, each of which ends ⎕SR.
        int32_t k2 = read_key(*this, &t, &z);
        if (k2 == KEYQ_INTERRUPTED || k2 == K_WI) sr_err(EN_INTERRUPT, __LINE__);
        if (k2 == KEYQ_ENDED) signal_error_at(1005, 0, 0, "quadsr", __LINE__);
        if (t) return {32, IC_NONE};
        if (z) return {0, IC_NONE};
        break;
      }
      case K_D1: {
        int p, r, c;
        if (!mouse_field(&p, &r, &c)) break;
        int dr, dc;
        origin(list[static_cast<size_t>(p)], &dr, &dc);
        // mouse_field gives 1-origin content positions, turned back into screen positions here:
        // content row 1 is row dr. A press inside the current field only moves the cursor.
        if (enter_field(p, dr + r - 1, dc + c - 1, false, 0, 0, &done, false)) return done;
        break;
      }
      default:
        // Other presses and all releases do nothing and do not beep; they matter only as
        // terminating keys or over a skipped field.
        if ((key <= -57 && key >= K_D5) || (key <= K_U1 && key >= K_U5)) break;
        if (key > 0 || key == K_II || key == K_DI || key == K_DP || key == K_DB || key == K_CT || key == K_PT) {
          Field& fd = F();
          bool live_field = fd.family == FAM_NUMERIC && (fd.behaviour & B_LIVE);
          if (live_field && (key == K_DP || key == K_DB)) {
            beep();
            break;
          }
          bits = edit_key(key, &autotab);
          cbits |= bits;
          break;
        }
        beep();
        break;
    }
    processed = true;
    // The character that filled the field becomes a tab in the next round, after the screen has
    // been drawn with it.
    if (autotab) handed = K_TB;
  }
}

// ---- arguments and result ------------------------------------------------------------

// A field reference: a scalar row, or a path of rows through sub-forms.
int resolve(const Form& form, Ref ref, int io) {
  // Returns the index into form.f. first and count mark out the rows at the current level,
  // starting with the top one, and each step narrows them to the children of the sub-form just
  // found, which lie next to each other. With io 1, the path 2 3 is the third child of the second
  // top row.
  std::vector<int> path;
  if (!is_array_value(ref) || pocket_kind(ref) == KIND_NESTED || pocket_rank(ref) > 1) sr_err(EN_DOMAIN, __LINE__);
  uint32_t n = pocket_count(ref);
  if (n == 0) sr_err(EN_LENGTH, __LINE__);
  int first = 0, count = form.top_count;
  int field = -1;
  for (uint32_t i = 0; i < n; ++i) {
    double x = 0;
    if (!number_at(ref, i, x) || x != std::floor(x)) sr_err(EN_DOMAIN, __LINE__);
    int64_t k = static_cast<int64_t>(x) - io;
    if (k < 0 || k >= count) sr_err(EN_INDEX, __LINE__);
    field = first + static_cast<int>(k);
    const Field& fd = form.f[static_cast<size_t>(field)];
    // Another step follows, so this row must be a sub-form; the last row of the path may be any
    // kind.
    if (i + 1 < n) {
      if (fd.family != FAM_SUBFORM) sr_err(EN_LENGTH, __LINE__);
      first = fd.first_child;
      count = fd.nchild;
    }
  }
  return field;
}

// Reads the keys that end ⎕SR. An empty vector sets *all; a simple character array gives one key
// per character; a nested vector holds a key name or single key in each item.
std::vector<int32_t> terminating_keys(Ref keys, bool* all) {
  std::vector<int32_t> out;
  *all = false;
  if (!is_array_value(keys)) sr_err(EN_DOMAIN, __LINE__);
  if (pocket_rank(keys) > 1) sr_err(EN_RANK, __LINE__);
  uint32_t n = pocket_count(keys);
  if (pocket_rank(keys) == 1 && pocket_shape(keys)[0] == 0) {
    *all = true;
    return out;
  }
  if (pocket_kind(keys) == KIND_SIMPLE) {
    if (!is_char_etype(pocket_etype(keys))) sr_err(EN_DOMAIN, __LINE__);
    for (uint32_t i = 0; i < n; ++i) out.push_back(static_cast<int32_t>(char_at(keys, i)));
    return out;
  }
  for (uint32_t i = 0; i < n; ++i) {
    Ref it = W(pocket_data(keys), i);
    if (!is_simple_char(it) || pocket_rank(it) > 1) sr_err(EN_DOMAIN, __LINE__);
    std::u32string s = pocket_chars(it);
    std::string a;
    for (char32_t c : s) {
      if (c >= 128) sr_err(61, __LINE__);
      a += static_cast<char>(c);
    }
    while (!a.empty() && a.back() == ' ') a.pop_back();
    int used = 0, reason = 0;
    int32_t code = keyname_parse(a.c_str(), &used, &reason);
    // The whole name has to be used up, so trailing junk is an error and not silently ignored.
    if (reason || used != static_cast<int>(a.size()) || a.empty()) sr_err(61, __LINE__);
    out.push_back(code);
  }
  return out;
}

// The field under the mouse for a result ended by a mouse key: its
// reference (empty when no listed field lies there), content row and column.
struct MouseItems {
  bool on = false;
  Ref ref = 0;
  int row = 0, col = 0;
};

// Makes the result of ⎕SR: field reference, content row and column, key name, termination code and
// change flags, and after a mouse key also the field under the mouse with its row and column.
Ref make_result(Ref ref, int row, int col, int32_t key, int code, const std::vector<int>& changes,
                const MouseItems& mouse) {
  // The references are held while the result's items are made.
  LocalRoots r(3);
  r.hold(1, ref);
  if (mouse.ref) pocket_ref(mouse.ref);
  r.set(2, mouse.ref);
  r.set(0, pocket_alloc(ET_NESTED, 1, mouse.on ? 9 : 6));
  // Takes the result's address anew for each store, after the item has been made, so no address is
  // held across an allocation.
  auto put = [&](uint32_t i, Ref v) { W(pocket_data(r.get(0)), i) = v; };
  put(0, r.take(1));
  put(1, scalar_int(row));
  put(2, scalar_int(col));
  std::u32string name = (code & 32) ? U"" : keycode_text(key);
  put(3, chars_pocket(name));
  {
    Ref k = W(pocket_data(r.get(0)), 3);
    pocket_squeeze(k);
  }
  put(4, scalar_int(code));
  Ref ch = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(changes.size()));
  for (size_t i = 0; i < changes.size(); ++i) pocket_data_as<int32_t>(ch)[i] = changes[i];
  pocket_squeeze(ch);
  put(5, ch);
  if (mouse.on) {
    if (r.get(2)) {
      put(6, r.take(2));
    } else {
      put(6, pocket_alloc(ET_INT32, 1, 0));
    }
    put(7, scalar_int(mouse.row));
    put(8, scalar_int(mouse.col));
  }
  return r.take(0);
}

// The contents of an edited field as an APL value of the shape it had.
Ref contents_value(const Field& fd, Ref old) {
  // A scalar counts as one row by one column here.
  uint32_t rank = pocket_rank(old);
  uint32_t shape[2] = {rank ? pocket_shape(old)[0] : 1, rank > 1 ? pocket_shape(old)[1] : 1};
  // The character array takes the old shape, so fd.text must hold just as many characters as that
  // shape has elements.
  if (fd.family == FAM_CHAR) {
    Ref p = array_alloc(ET_WCHAR32, rank, shape);
    char32_t* d = pocket_data_as<char32_t>(p);
    for (size_t i = 0; i < fd.text.size(); ++i) d[i] = fd.text[i];
    pocket_squeeze(p);
    return p;
  }
  bool all_numbers = true;
  for (const Elem& e : fd.elems) all_numbers &= !e.is_text;
  uint32_t n = static_cast<uint32_t>(fd.elems.size());
  // Numbers and accepted dates keep the old rank: a scalar, a one-column matrix or a vector.
  if (all_numbers) {
    Ref p = rank == 0 && n == 1 ? pocket_alloc(ET_FLOAT64, 0, 1)
            : rank == 2       ? matrix_alloc(ET_FLOAT64, n, 1)
                              : pocket_alloc(ET_FLOAT64, 1, n);
    for (uint32_t i = 0; i < n; ++i) pocket_data_as<double>(p)[i] = fd.elems[i].num;
    pocket_squeeze(p);
    return p;
  }
  // At least one row could not be read, so the value becomes a nested vector with text for those
  // rows and numbers for the others. What was typed is thus not lost.
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t i = 0; i < n; ++i) {
    const Elem& e = fd.elems[i];
    Ref v;
    if (e.is_text) {
      v = chars_pocket(e.text);
      pocket_squeeze(v);
    } else {
      v = scalar_float(e.num);
      pocket_squeeze(v);
    }
    W(pocket_data(r.get(0)), i) = v;
  }
  return r.take(0);
}

// Writes the edited contents and the scroll positions back into ⎕SM.
void write_back(const Form& before, const Form& after, const std::vector<bool>& touched) {
  LocalRoots r(2);
  r.set(0, sm_value());
  if (!r.get(0)) return;
  bool any = false;
  for (size_t i = 0; i < after.f.size(); ++i) {
    const Field& a = after.f[i];
    const Field& b = before.f[i];
    std::vector<int> path = field_path(after, static_cast<int>(i));
    if (touched[i]) {
      Ref m = r.get(0);
      // Walks down through the sub-forms. Contents stand in column 0, so the item for row p is at
      // p times the number of columns: row 2 of a 12-column matrix is item 24.
      for (size_t k = 0; k + 1 < path.size(); ++k)
        m = W(pocket_data(m), static_cast<uint32_t>(path[k]) * pocket_shape(m)[1]);
      Ref old = pocket_kind(m) == KIND_NESTED ? W(pocket_data(m), static_cast<uint32_t>(path.back()) * pocket_shape(m)[1]) : m;
      r.set(1, contents_value(a, old));
      store_field_item(r.slot(0), path, 0, r.slot(1));
      any = true;
    }
    // Scroll positions count from 0 in the host table and from 1 in ⎕SM. They are stored only if
    // the matrix has the column for them, and unlike the contents they do not depend on touched.
    if (a.first_row != b.first_row && a.ncols >= 10) {
      r.set(1, scalar_int(a.first_row + 1));
      store_field_item(r.slot(0), path, 9, r.slot(1));
      any = true;
    }
    if (a.first_col != b.first_col && a.ncols >= 11) {
      r.set(1, scalar_int(a.first_col + 1));
      store_field_item(r.slot(0), path, 10, r.slot(1));
      any = true;
    }
  }
  if (!any) return;
  Ref cell = sysvar_cell(SYSVAR_SM);
  if (!cell) return;
  // The old value is released only after the cell holds the new one, so the cell never points at a
  // freed value.
  Ref old = W(cell, 0);
  W(cell, 0) = r.take(0);
  pocket_release(old);
}

// Keys reach the queue while ⎕SR runs; the terminal is in its character
// mode, mouse reports on.
struct TerminalSession {
  FormKeyDecoder decoder;
  TtyFeed* feed = nullptr;
  explicit TerminalSession() {
    platform::streams_flush();
    platform::console_raw();
    platform::term_mouse(true);
    // Falls back to standard input when there is no console descriptor.
    int fd = platform::console_fd();
    feed = new TtyFeed(fd >= 0 ? fd : 0, &decoder);
  }
  ~TerminalSession() {
    // The feed uses the decoder, which is a member and goes after this body, so it must be deleted
    // here first. The destructor also runs when an error passes through, so the terminal gets its
    // mode back then too.
    delete feed;
    platform::term_mouse(false);
    platform::console_restore();
  }
};

int quadsr_run(Ref left, Ref right) {
  if (vorn_spawned()) signal_error_at(EN_DOMAIN, 472, 0, "quadsr", __LINE__);
  if (!terminal_usable()) sr_err(60, __LINE__);
  platform::term_resize_watch();
  // The arguments and ⎕SM are held for the whole run, since callbacks may run while keys are
  // waited for.
  LocalRoots roots(3);  // 0 ⎕SM, 1 right, 2 left
  roots.hold(1, right);
  if (left) {
    roots.hold(2, left);
  }
  roots.set(0, sm_value());
  Ref smv = roots.get(0);
  // Anything but a matrix with at least one row leaves no field to refer to.
  if (!smv || !is_array_value(smv) || pocket_rank(smv) != 2 || pocket_shape(smv)[0] == 0) sr_err(EN_INDEX, __LINE__);
  Env env = current_env();
  g_draw_pp = env.pp;
  Form form;
  validate(smv, env, &form);
  int io = quad_io();
  // Field references; character items name GUI objects whose events are
  // served while ⎕SR waits.
  std::vector<int> list;
  std::vector<uint32_t> refs;  // the field references' items
  bool gui_named = false;
  right = roots.get(1);
  if (!is_array_value(right)) sr_err(EN_DOMAIN, __LINE__);
  if (pocket_rank(right) > 1) sr_err(EN_RANK, __LINE__);
  uint32_t n = pocket_count(right);
  if (pocket_rank(right) == 1 && pocket_shape(right)[0] == 0) sr_err(EN_LENGTH, __LINE__);
  LocalRoots items(n ? n : 1);
  // Held until the end because the result hands the caller's own references back.
  for (uint32_t i = 0; i < n; ++i) items.set(i, array_item(roots.get(1), i));
  for (uint32_t i = 0; i < n; ++i) {
    Ref it = items.get(i);
    if (is_simple_char(it) && pocket_rank(it) <= 1) {
      if (!gui::gui_object_arg(it)) sr_err(EN_DOMAIN, __LINE__);
      gui_named = true;
      continue;
    }
    // list and refs grow together and GUI names are in neither, so entry j of one belongs to entry
    // j of the other.
    list.push_back(resolve(form, it, io));
    refs.push_back(i);
  }
  if (list.empty()) sr_err(EN_DOMAIN, __LINE__);
  // The left argument.
  std::vector<int32_t> term_keys = {K_QT, K_ER, K_EP};
  bool all_keys = false;
  std::vector<int> init_changes;
  Ref init_ref = 0;
  int init_row = 0, init_col = 0;
  int32_t init_key = 0;
  if (left) {
    left = roots.get(2);
    if (!is_array_value(left)) sr_err(EN_DOMAIN, __LINE__);
    if (pocket_rank(left) > 1) sr_err(EN_RANK, __LINE__);
    // A simple or empty left argument is just the terminating keys. A nested one has the keys
    // first and, optionally, the state to start from.
    if (pocket_kind(left) == KIND_SIMPLE || pocket_count(left) == 0) {
      term_keys = terminating_keys(left, &all_keys);
    } else {
      uint32_t k = pocket_count(left);
      if (k > 2) sr_err(EN_LENGTH, __LINE__);
      term_keys = terminating_keys(W(pocket_data(left), 0), &all_keys);
      if (k == 2) {
        // The state is laid out like a result of ⎕SR, so an earlier result can be passed back to
        // carry on. It may stop after the reference, or after the column or any later item; the
        // row without the column (m == 2) is an error. The termination code in item 4 is accepted
        // but not used.
        Ref st = W(pocket_data(left), 1);
        if (!is_array_value(st)) sr_err(EN_DOMAIN, __LINE__);
        if (pocket_rank(st) > 1) sr_err(EN_RANK, __LINE__);
        uint32_t m = pocket_count(st);
        if (pocket_rank(st) == 1 && pocket_shape(st)[0] == 0) m = 0;
        if (m == 2 || m > 6) sr_err(EN_LENGTH, __LINE__);
        // Gives 0 for a simple vector, whose elements are numbers and not items; num then reads
        // the number directly.
        auto item = [&](uint32_t j) {
          return pocket_kind(st) == KIND_NESTED ? W(pocket_data(st), j) : 0;
        };
        auto num = [&](uint32_t j) {
          double x = 0;
          Ref it = item(j);
          bool ok = it ? (is_array_value(it) && pocket_kind(it) == KIND_SIMPLE && pocket_count(it) == 1 && number_at(it, 0, x))
                       : number_at(st, j, x);
          if (!ok || x != std::floor(x)) sr_err(EN_DOMAIN, __LINE__);
          return static_cast<int>(x);
        };
        if (m >= 1) {
          init_ref = item(0);
          if (!init_ref) {
            // A simple vector: its first element is the reference.
            int row = num(0);
            for (size_t j = 0; j < list.size(); ++j)
              if (form.f[static_cast<size_t>(list[j])].parent < 0 && form.f[static_cast<size_t>(list[j])].form_row == row - io)
                init_ref = 1;
            if (!init_ref) sr_err(EN_INDEX, __LINE__);
            // The high bit marks a plain row number instead of a reference to a value. The row is
            // stored one higher than its index: row 3 with io 1 is kept as 3 and turned back into
            // index 2 below.
            init_ref = static_cast<Ref>(row - io + 1) | 0x80000000u;
          }
        }
        if (m >= 3) {
          init_row = num(1);
          init_col = num(2);
        }
        if (m >= 4) {
          Ref kn = item(3);
          if (kn && is_simple_char(kn) && pocket_count(kn) > 0) {
            bool dummy;
            std::vector<int32_t> ks = terminating_keys(kn, &dummy);
            // A character vector here is the name of one key, while a scalar is the key itself.
            if (pocket_rank(kn) == 1) {
              // A key name, not a list of characters.
              std::u32string s = pocket_chars(kn);
              std::string a;
              for (char32_t c : s) a += static_cast<char>(c < 128 ? c : '?');
              int used = 0, reason = 0;
              int32_t code = keyname_parse(a.c_str(), &used, &reason);
              if (reason || used != static_cast<int>(a.size())) sr_err(61, __LINE__);
              init_key = code;
            } else if (!ks.empty()) {
              init_key = ks[0];
            }
          }
        }
        if (m >= 6) {
          Ref cv = item(5);
          if (!cv || !is_array_value(cv)) sr_err(EN_DOMAIN, __LINE__);
          if (pocket_rank(cv) != 1) sr_err(EN_RANK, __LINE__);
          if (pocket_count(cv) != list.size()) sr_err(EN_LENGTH, __LINE__);
          // The flags are simple booleans, one per listed field; they start off the changes of the
          // new run.
          for (uint32_t j = 0; j < pocket_count(cv); ++j) {
            double x = 0;
            if (!number_at(cv, j, x) || (x != 0 && x != 1)) sr_err(EN_DOMAIN, __LINE__);
            init_changes.push_back(static_cast<int>(x));
          }
        }
      }
    }
  }
  // The screen under the form: the outer screen of a localisation, or blank.
  screen::Buffer base(env.rows, env.cols);
  // The shown screen: every field drawn again over it fills its window, so
  // what lies outside the fields stays as it is shown.
  state_image(&base);
  // The copy is what finish compares with to find out which fields were edited or scrolled.
  Form before = form;
  Reader rd(form, env, base);
  rd.list = list;
  rd.changes.assign(list.size(), 0);
  if (!init_changes.empty()) rd.changes = init_changes;
  rd.term_keys = term_keys;
  rd.all_keys_end = all_keys;
  // No limit unless the value is positive.
  if (int32_t rtl = quad_rtl(); rtl > 0) rd.deadline = loop::deadline_after_ms(1000.0 * rtl);
  // The first field that can be entered (from the initial state's).
  int start = 0;
  if (init_ref) {
    bool found = false;
    for (size_t j = 0; j < list.size() && !found; ++j) {
      const Field& f = form.f[static_cast<size_t>(list[j])];
      if (init_ref & 0x80000000u) {
        if (f.parent < 0 && f.form_row == static_cast<int>((init_ref & 0x7FFFFFFFu) - 1)) start = static_cast<int>(j), found = true;
      } else {
        int k = resolve(form, init_ref, io);
        if (k == list[j]) start = static_cast<int>(j), found = true;
      }
    }
    if (!found) sr_err(EN_INDEX, __LINE__);
  }
  int nlist = static_cast<int>(list.size());
  int first = -1;
  // Takes the first field from start on, going round the list, that is not skipped. The state's
  // own field is passed over if it is one of those.
  for (int s = 0; s < nlist; ++s) {
    int p = (start + s) % nlist;
    if (!(form.f[static_cast<size_t>(list[static_cast<size_t>(p)])].behaviour & B_SKIP)) {
      first = p;
      break;
    }
  }
  if (first < 0) sr_err(EN_NONCE, __LINE__);
  // Only now is the terminal switched over; errors in the arguments or the form have been raised
  // by this point.
  TerminalSession ts;
  rd.decoder = &ts.decoder;
  rd.gui = gui_named;
  Done done{0, 0};
  std::vector<bool> touched(form.f.size(), false);
  // Runs both after a normal end and after an error, so it must not rely on done.
  auto finish = [&]() {
    rd.commit_live();
    for (size_t i = 0; i < form.f.size(); ++i) {
      const Field& a = form.f[i];
      const Field& b = before.f[i];
      // Compares the contents themselves, not the change flags: a character typed over and put
      // back leaves nothing to write.
      bool t = a.text != b.text || a.elems.size() != b.elems.size();
      for (size_t k = 0; !t && k < a.elems.size(); ++k)
        t = a.elems[k].is_text != b.elems[k].is_text || a.elems[k].num != b.elems[k].num || a.elems[k].text != b.elems[k].text;
      touched[i] = t;
    }
    write_back(before, form, touched);
  };
  try {
    int r, c;
    int fi0 = list[static_cast<size_t>(first)];
    if (!rd.home_of(fi0, &r, &c)) sr_err(EN_NONCE, __LINE__);
    // The starting place is a 1-origin content position, with 0 0 meaning the home place. One that
    // the field cannot take is ignored and the home place stays.
    if (init_row || init_col) {
      int dr, dc;
      holder_origin(form, fi0, &dr, &dc);
      int rr = dr + form.f[static_cast<size_t>(fi0)].data_row() + init_row - 1;
      int cc = dc + form.f[static_cast<size_t>(fi0)].data_col() + init_col - 1;
      if (rd.place(fi0, &rr, &cc)) {
        r = rr;
        c = cc;
      }
    }
    rd.cur = first;
    rd.enter_initial(first, r, c);
    done = rd.run(init_key);
  } catch (...) {
    finish();
    throw;
  }
  finish();
  // The final screen, without the highlight unless the field keeps it.
  screen::Buffer fin;
  const Field& cf = form.f[static_cast<size_t>(list[static_cast<size_t>(rd.cur)])];
  rd.render(fin, (cf.behaviour & B_KEEP_HIGHLIGHT) != 0);
  state_store(fin);
  show(fin, rd.crow, rd.ccol, 1);
  int dr, dc;
  holder_origin(form, list[static_cast<size_t>(rd.cur)], &dr, &dc);
  // Screen to content, 1-origin: a cursor on the field's first content cell gives 1 1 whatever the
  // scroll.
  int row = rd.crow - (dr + cf.data_row()) + 1;
  int col = rd.ccol - (dc + cf.data_col()) + 1;
  MouseItems mouse;
  // Presses and releases form one falling range of codes, K_D1 down to K_U5. The result then has
  // nine items even if no field lies under the mouse.
  if (done.key <= K_D1 && done.key >= K_U5) {
    mouse.on = true;
    int p;
    if (rd.mouse_field(&p, &mouse.row, &mouse.col)) mouse.ref = items.get(refs[static_cast<size_t>(p)]);
  }
  Ref res = make_result(items.get(refs[static_cast<size_t>(rd.cur)]), row, col, done.key ? done.key : IC_NONE, done.code, rd.changes,
                        mouse);
  slot_set(sys_slot(SLOT_RESULT), res);
  return 0;
}

int quadsr_monadic() { return quadsr_run(0, slot_pocket(sys_slot(SLOT_RIGHT))); }
int quadsr_dyadic() {
  int r = quadsr_run(slot_pocket(sys_slot(SLOT_LEFT)), slot_pocket(sys_slot(SLOT_RIGHT)));
  // Reached only when no error was raised.
  slot_release(sys_slot(SLOT_LEFT));
  return r;
}

}  // namespace

[[gnu::cold]] void quadsr_install() { sysfn_install(u"SR", quadsr_monadic, quadsr_dyadic); }

}  // namespace tv::sm
