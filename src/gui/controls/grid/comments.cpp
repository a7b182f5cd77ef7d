// Comments on a Grid's cells: AddComment, DelComment, GetComment,
// ShowComment, HideComment and ClickComment. A commented cell shows a red
// marker; a shown comment is a balloon beside its cell, painted with the
// Grid. The list (topmost first) is held with the Grid's other private
// items; each entry is (row col height width shown hover saved-height
// saved-width) text temporary-text. Comments follow their lines when rows
// or columns are inserted or deleted.
#include <algorithm>
#include <array>
#include <vector>

#include "base/error.h"
#include "gui/backend/backend.h"
#include "gui/controls/grid/grid.h"
#include "gui/events.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "platform/eventloop.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace tv::gui::grid {

namespace {

// Entries are replaced rather than edited: callers copy an entry's eight int32 words out with
// words_of, change the copy and have make_entry build a new entry. In the copy, w[0] and w[1] are
// the 0-origin cell, w[2] and w[3] the size in use, w[4] and w[5] the shown and hover flags, and
// w[6] and w[7] the comment's own size while a temporary one is in use. A nonzero w[6] marks a
// saved size.
constexpr int WORDS = 8;

// Borrowed; a held value that is not a nested vector reads as no list at all, so callers test for
// 0.
Ref list_of(uint32_t h) {
  Ref l = held_value(h, G_COMMENTS);
  return l && is_nested(l) && pocket_rank(l) == 1 ? l : 0;
}

// Fills w only when the entry has three items and the first is an int32 pocket of WORDS items; on
// false w is left unset and must not be read.
bool words_of(Ref e, int32_t* w) {
  if (!e || !is_nested(e) || pocket_count(e) != 3) return false;
  Ref x = item(e, 0);
  if (!x || !is_pocket_ref(x) || pocket_etype(x) != ET_INT32 || pocket_count(x) != WORDS) return false;
  for (int i = 0; i < WORDS; ++i) w[i] = pocket_data_as<int32_t>(x)[i];
  return true;
}

// Returns the entry's raw position, damaged entries counted, which is the same index rebuild
// passes to keep. It holds only until the list is next rebuilt. -1 means no comment on the cell.
int find(uint32_t h, int row, int col) {
  Ref l = list_of(h);
  for (uint32_t i = 0; l && i < pocket_count(l); ++i) {
    int32_t w[WORDS];
    if (words_of(item(l, i), w) && w[0] == row && w[1] == col) return static_cast<int>(i);
  }
  return -1;
}

// An entry made anew: its words, text and temporary text from slots (0:
// the empty vector).
Ref make_entry(const int32_t* w, Ref text_slot, Ref temp_slot) {
  // The outer vector is rooted before its items are made, and each item is stored as soon as it
  // exists, so an allocation further on finds nothing loose. The texts are shared by taking a
  // reference. The caller owns the result.
  LocalRoots r(1);
  r.set(0, nested_of(3));
  Ref x = int_vector(std::vector<int32_t>(w, w + WORDS));
  W(pocket_data(r.get(0)), 0) = x;
  for (uint32_t k = 1; k <= 2; ++k) {
    Ref s = k == 1 ? text_slot : temp_slot;
    Ref v = s ? slot_pocket(s) : 0;
    if (v) pocket_ref(v);
    else v = chars_pocket(U"");
    W(pocket_data(r.get(0)), k) = v;
  }
  return r.take(0);
}

// Rebuild the list: keep(i, words) says whether entry i stays (and may
// change its words); an extra entry (a root slot) goes first.
template <class F>
void rebuild(uint32_t h, F keep, Ref first_slot = 0) {
  Ref l = list_of(h);
  uint32_t n = l ? pocket_count(l) : 0;
  std::vector<std::vector<int32_t>> words;
  std::vector<uint32_t> kept;
  // The first pass only copies words and picks indices; the new list is built in the second. A
  // damaged entry is dropped here whatever keep would say.
  for (uint32_t i = 0; i < n; ++i) {
    int32_t w[WORDS];
    if (!words_of(item(list_of(h), i), w) || !keep(i, w)) continue;
    kept.push_back(i);
    words.emplace_back(w, w + WORDS);
  }
  uint32_t extra = first_slot && slot_pocket(first_slot) ? 1 : 0;
  LocalRoots r(3);
  r.set(0, nested_of(static_cast<uint32_t>(kept.size()) + extra));
  if (extra) {
    Ref x = slot_pocket(first_slot);
    pocket_ref(x);
    W(pocket_data(r.get(0)), 0) = x;
  }
  for (size_t k = 0; k < kept.size(); ++k) {
    // The list is fetched again on each turn instead of keeping a Ref across make_entry, which
    // allocates. The old list stays held until hold_value replaces it, so the kept indices remain
    // good throughout.
    Ref e = item(list_of(h), kept[k]);
    Ref t = item(e, 1), u = item(e, 2);
    r.hold(1, t);
    r.hold(2, u);
    Ref x = make_entry(words[k].data(), r.slot(1), r.slot(2));
    W(pocket_data(r.get(0)), static_cast<uint32_t>(k) + extra) = x;
  }
  hold_value(h, G_COMMENTS, r.slot(0));
  if (uint32_t nat = native_of(h)) backend().invalidate(nat);
}

// dflt stands in only for an absent argument: one that is present but is not a single number in
// int range signals a domain error. Fractions are cut toward zero, so 2.7 gives 2.
int arg(Ref rec_slot, uint32_t i, int dflt) {
  Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
  if (!m || !is_nested(m) || i >= pocket_count(m)) return dflt;
  double d = 0;
  Ref x = item(m, i);
  if (!is_num(x) || pocket_count(x) != 1 || !num_at(x, 0, &d) || d < -2147483647.0 || d > 2147483647.0)
    TV_SIGNAL(EN_DOMAIN, 0, "grid", 80);
  return static_cast<int>(d);
}

// Borrowed from the event's message, 0 when the message is too short; a caller that allocates
// afterwards holds it in a root first.
Ref arg_ref(Ref rec_slot, uint32_t i) {
  Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
  return m && is_nested(m) && i < pocket_count(m) ? item(m, i) : 0;
}

uint32_t arg_count(Ref rec_slot) {
  Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
  return m && is_nested(m) ? pocket_count(m) : 0;
}

}  // namespace

std::vector<Comment> comments(uint32_t h) {
  std::vector<Comment> out;
  Ref l = list_of(h);
  for (uint32_t i = 0; l && i < pocket_count(l); ++i) {
    int32_t w[WORDS];
    Ref e = item(l, i);
    if (!words_of(e, w)) continue;
    Ref t = item(e, 2);
    // A temporary text, when not empty, is shown in place of the comment's own.
    std::u32string text = t && pocket_count(t) ? value_text(t) : value_text(item(e, 1));
    out.push_back({w[0], w[1], w[2], w[3], w[4] != 0, w[5] != 0, text});
  }
  return out;
}

void comments_shift(uint32_t h, bool rows, int pos, bool insert) {
  if (!list_of(h)) return;
  rebuild(h, [&](uint32_t, int32_t* w) {
    int& at = rows ? w[0] : w[1];
    if (!insert && at == pos) return false;
    if (at >= pos) at += insert ? 1 : -1;
    return true;
  });
}

void comments_fit(uint32_t h) {
  if (!list_of(h)) return;
  int rows, cols;
  shape_of(h, &rows, &cols);
  // The bounds are exclusive: with 9 rows, a comment on row 8 stays and one on row 9 goes.
  rebuild(h, [&](uint32_t, int32_t* w) { return w[0] < rows && w[1] < cols; });
}

void comments_copy(uint32_t h, bool rows, int from, int to) {
  Ref l = list_of(h);
  if (!l) return;
  std::vector<uint32_t> idx;
  std::vector<std::array<int32_t, WORDS>> ws;
  for (uint32_t i = 0; i < pocket_count(l); ++i) {
    std::array<int32_t, WORDS> w;
    if (!words_of(item(l, i), w.data()) || (rows ? w[0] : w[1]) != from) continue;
    (rows ? w[0] : w[1]) = to;
    // A copy starts hidden even when the balloon it comes from is on show.
    w[4] = w[5] = 0;
    idx.push_back(i);
    ws.push_back(w);
  }
  if (idx.empty()) return;
  // The texts are gathered under a root before anything is added, because each rebuild below puts
  // an entry in front and makes the indices in idx stale.
  LocalRoots keep(1);
  keep.set(0, nested_of(static_cast<uint32_t>(idx.size())));
  for (size_t k = 0; k < idx.size(); ++k) {
    Ref t = item(item(list_of(h), idx[k]), 1);
    pocket_ref(t);
    W(pocket_data(keep.get(0)), static_cast<uint32_t>(k)) = t;
  }
  for (size_t k = 0; k < idx.size(); ++k) {
    // A comment already on the target cell is replaced. When there is none, at is -1, which
    // matches no index, so the rebuild drops nothing.
    int at = find(h, ws[k][0], ws[k][1]);
    LocalRoots r(2);
    Ref t = item(keep.get(0), static_cast<uint32_t>(k));
    r.hold(0, t);
    r.set(1, make_entry(ws[k].data(), r.slot(0), 0));
    rebuild(h, [&](uint32_t j, int32_t*) { return static_cast<int>(j) != at; }, r.slot(1));
  }
}

Ref comments_on_line(uint32_t h, bool rows, int pos) {
  Ref l = list_of(h);
  std::vector<uint32_t> idx;
  for (uint32_t i = 0; l && i < pocket_count(l); ++i) {
    int32_t w[WORDS];
    if (words_of(item(l, i), w) && (rows ? w[0] : w[1]) == pos) idx.push_back(i);
  }
  if (idx.empty()) return 0;
  Ref out = nested_of(static_cast<uint32_t>(idx.size()));
  for (size_t k = 0; k < idx.size(); ++k) {
    Ref e = item(list_of(h), idx[k]);
    // The entries are shared, not copied. They keep their contents after the line is deleted
    // because later changes put new entries in the list instead of writing into these.
    pocket_ref(e);
    W(pocket_data(out), static_cast<uint32_t>(k)) = e;
  }
  return out;
}

// Each entry returns to the cell in its own words, replacing a comment found there. Call it after
// the line has been inserted again: a comments_shift for that insert, run later, would move the
// restored comments one line on.
void comments_put_back(uint32_t h, Ref entries_slot) {
  Ref es = slot_pocket(entries_slot);
  uint32_t n = es && is_nested(es) ? pocket_count(es) : 0;
  // In reverse, so the first ends topmost again.
  for (uint32_t k = n; k-- > 0;) {
    int32_t w[WORDS];
    Ref e = item(slot_pocket(entries_slot), k);
    if (!words_of(e, w)) continue;
    int at = find(h, w[0], w[1]);
    LocalRoots r(1);
    r.hold(0, e);
    rebuild(h, [&](uint32_t j, int32_t*) { return static_cast<int>(j) != at; }, r.slot(0));
  }
}

// Returns 1 when the event was one of the comment methods, also when there was nothing to do, and
// -1 otherwise. Items 0 and 1 of the message are the object and the event, so the cell is in items
// 2 and 3, and four items are needed for it. With ⎕IO 1, cell 3 2 becomes row 2, column 1.
int comment_process(uint32_t h, int ev, Ref rec_slot, Ref work_slot) {
  int io = quad_io();
  int rows, cols;
  shape_of(h, &rows, &cols);
  uint32_t n = arg_count(rec_slot);
  bool cell_given = n >= 4;
  int row = cell_given ? arg(rec_slot, 2, io) - io : -1, col = cell_given ? arg(rec_slot, 3, io) - io : -1;
  int at = cell_given ? find(h, row, col) : -1;
  switch (ev) {
    case EV_ADDCOMMENT: {
      if (n < 5) TV_SIGNAL(EN_LENGTH, 0, "grid", 81);
      if (row < 0 || col < 0 || row >= rows || col >= cols) TV_SIGNAL(EN_INDEX, 0, "grid", 82);
      // Absent and negative sizes both take the default: a height of 60 with no width gives 60 by
      // 175, while an explicit 0 is kept.
      int height = n > 5 ? arg(rec_slot, 5, -1) : -1, width = n > 6 ? arg(rec_slot, 6, -1) : -1;
      int32_t w[WORDS] = {row, col, height < 0 ? 100 : height, width < 0 ? 175 : width, 0, 0, 0, 0};
      if (at >= 0) {
        int32_t old[WORDS];
        // Replacing a comment keeps its balloon on show if it was, but the hover flag, the saved
        // size and the temporary text start afresh.
        if (words_of(item(list_of(h), static_cast<uint32_t>(at)), old)) w[4] = old[4];
      }
      LocalRoots r(2);
      Ref t = arg_ref(rec_slot, 4);
      r.hold(0, t);
      r.set(1, make_entry(w, r.slot(0), 0));
      rebuild(h, [&](uint32_t k, int32_t*) { return static_cast<int>(k) != at; }, r.slot(1));
      return 1;
    }
    case EV_DELCOMMENT:
      // Without a cell, all the comments go.
      if (!cell_given) rebuild(h, [](uint32_t, int32_t*) { return false; });
      else if (at >= 0) rebuild(h, [&](uint32_t k, int32_t*) { return static_cast<int>(k) != at; });
      return 1;
    case EV_GETCOMMENT: {
      if (at < 0) {
        slot_set(work_slot, int_vector({}));
        return 1;
      }
      int32_t w[WORDS];
      words_of(item(list_of(h), static_cast<uint32_t>(at)), w);
      Args a(5);
      a.add(scalar_int(row + io));
      a.add(scalar_int(col + io));
      Ref t = item(item(list_of(h), static_cast<uint32_t>(at)), 1);
      pocket_ref(t);
      a.add(t);
      // The comment's own size is reported even while a temporary one is in use, just as the text
      // above is item 1 and not the temporary text.
      a.add(scalar_int(w[6] ? w[6] : w[2]));
      a.add(scalar_int(w[7] ? w[7] : w[3]));
      Ref v = slot_pocket(a.slot());
      // The argument root keeps its own reference and lets it go on return, so the result needs
      // another.
      pocket_ref(v);
      slot_set(work_slot, v);
      return 1;
    }
    case EV_SHOWCOMMENT: {
      if (at < 0) return 1;
      int height = n > 5 ? arg(rec_slot, 5, -1) : -1, width = n > 6 ? arg(rec_slot, 6, -1) : -1;
      int hover = n > 7 ? arg(rec_slot, 7, 0) : 0;
      Ref tt = n > 4 ? arg_ref(rec_slot, 4) : 0;
      // An empty text argument counts as none given, so the comment's own text shows.
      bool temp_text = tt && is_pocket_ref(tt) && pocket_count(tt) > 0;
      LocalRoots r(3);
      if (temp_text) {
        r.hold(2, tt);
      }
      int32_t w[WORDS];
      words_of(item(list_of(h), static_cast<uint32_t>(at)), w);
      // The own size is saved only by the first temporary one. From 100 by 175, a show with height
      // 60 saves 100 and 175; a second with height 80 leaves those saved, and hiding restores 100
      // by 175.
      if ((height >= 0 || width >= 0) && !w[6]) {
        w[6] = w[2];
        w[7] = w[3];
      }
      if (height >= 0) w[2] = height;
      if (width >= 0) w[3] = width;
      w[4] = 1;
      w[5] = hover != 0;
      Ref t = item(item(list_of(h), static_cast<uint32_t>(at)), 1);
      r.hold(0, t);
      // Without a new temporary text, one left from an earlier show is cleared. The rebuild then
      // puts the entry first, so the balloon comes up topmost.
      r.set(1, make_entry(w, r.slot(0), temp_text ? r.slot(2) : 0));
      rebuild(h, [&](uint32_t k, int32_t*) { return static_cast<int>(k) != at; }, r.slot(1));
      return 1;
    }
    case EV_HIDECOMMENT: {
      // The temporary size and text go with the balloon.
      auto hide = [&](uint32_t k, int32_t* w) {
        if (cell_given && static_cast<int>(k) != at) return true;
        w[4] = w[5] = 0;
        if (w[6]) {
          w[2] = w[6];
          w[3] = w[7];
          w[6] = w[7] = 0;
        }
        return true;
      };
      if (cell_given && at < 0) return 1;
      // Each temporary text is dropped by making the entries again.
      Ref l = list_of(h);
      uint32_t cnt = l ? pocket_count(l) : 0;
      // Entries are swapped within the existing list instead of rebuilding it, so hiding leaves
      // the stacking order as it was.
      for (uint32_t k = 0; k < cnt; ++k) {
        if (cell_given && static_cast<int>(k) != at) continue;
        int32_t w[WORDS];
        if (!words_of(item(list_of(h), k), w)) continue;
        hide(k, w);
        LocalRoots r(2);
        Ref t = item(item(list_of(h), k), 1);
        r.hold(0, t);
        r.set(1, make_entry(w, r.slot(0), 0));
        Ref fresh = r.get(1);
        // The root r gives up its reference at the end of this turn, so the list needs its own.
        // The old entry is released only after its place has been overwritten.
        pocket_ref(fresh);
        Ref lst = list_of(h);
        Ref old = item(lst, k);
        W(pocket_data(lst), k) = fresh;
        pocket_release(old);
      }
      if (uint32_t nat = native_of(h)) backend().invalidate(nat);
      return 1;
    }
    case EV_CLICKCOMMENT: {
      if (at < 0) return 1;
      LocalRoots r(1);
      Ref e = item(list_of(h), static_cast<uint32_t>(at));
      r.hold(0, e);
      // The entry is left out at its old place and passed as the extra one, which moves it to the
      // front without duplicating it.
      rebuild(h, [&](uint32_t k, int32_t*) { return static_cast<int>(k) != at; }, r.slot(0));
      return 1;
    }
    default:
      return -1;
  }
}

// ---- resting the pointer on a commented cell

namespace {

constexpr int kHoverMs = 100;

// One record serves all Grids, so at most one rest is timed at once. A timer of 0 means none is
// pending.
struct Hover {
  uint32_t grid = 0;
  int row = -1, col = -1;  // the cell the timer waits on
  int y = 0, x = 0;        // the last point seen
  uint64_t timer = 0;
};
Hover g_hover;

void hover_cancel() {
  if (g_hover.timer) loop::timer_cancel(g_hover.timer);
  g_hover.timer = 0;
}

// The default of a ShowComment or HideComment the pointer raised: the
// balloon shown in hover mode, or hidden (a temporary size put back).
void hover_default(uint32_t h, int row, int col, bool show) {
  // Looked up anew instead of taking the index from hover_raise, since the event was raised in
  // between.
  int at = find(h, row, col);
  if (at < 0) return;
  rebuild(h, [&](uint32_t k, int32_t* w) {
    if (static_cast<int>(k) != at) return true;
    w[4] = w[5] = show ? 1 : 0;
    if (!show && w[6]) {
      w[2] = w[6];
      w[3] = w[7];
      w[6] = w[7] = 0;
    }
    return true;
  });
  if (uint32_t n = native_of(h)) backend().invalidate(n);
}

void hover_raise(uint32_t h, int row, int col, bool show) {
  int io = quad_io();
  int at = find(h, row, col);
  if (at < 0) return;
  int32_t w[WORDS];
  if (!words_of(item(list_of(h), static_cast<uint32_t>(at)), w)) return;
  // For a show, the six arguments land on message items 2 to 7, where comment_process reads them;
  // the closing 1 is its hover flag.
  Args a(show ? 6 : 2);
  a.add(scalar_int(row + io));
  a.add(scalar_int(col + io));
  if (show) {
    Ref t = item(item(list_of(h), static_cast<uint32_t>(at)), 1);
    pocket_ref(t);
    a.add(t);
    a.add(scalar_int(w[2]));
    a.add(scalar_int(w[3]));
    a.add(scalar_int(1));
  }
  // Only a result of 0, nobody listening, applies the default here. A queued or refused event
  // leaves the balloon as it is.
  if (raise(h, show ? EV_SHOWCOMMENT : EV_HIDECOMMENT, a) == 0) hover_default(h, row, col, show);
}

// The rest is over: when the pointer is still on the cell, its comment
// is offered as ShowComment.
void on_rest(void*) noexcept {
  // The timer has fired, so its id is cleared first and hover_cancel will not try to cancel it
  // later.
  g_hover.timer = 0;
  uint32_t h = g_hover.grid;
  // The Grid may have been deleted during the rest, and its handle may no longer name a Grid.
  if (!entry_of(h) || type_of(h) != T_GRID) return;
  int row, col;
  // The cell is worked out again from the last point, since a scroll during the rest can bring
  // another cell under a still pointer.
  cell_under(h, g_hover.y, g_hover.x, &row, &col);
  if (row != g_hover.row || col != g_hover.col) return;
  try {
    hover_raise(h, row, col, true);
  } catch (...) {
    // Nothing shown: the workspace could not take the event.
  }
}

}  // namespace

void comment_pointer(uint32_t h, int y, int x, int row, int col) {
  if (g_hover.grid != h) hover_cancel();
  g_hover.grid = h;
  g_hover.y = y;
  g_hover.x = x;
  if (!list_of(h)) return;
  // Only balloons in hover mode close when the pointer leaves; one shown with hover 0 stays. The
  // loop runs over a copy, so hiding may rebuild the list meanwhile.
  for (const Comment& c : comments(h))
    if (c.shown && c.hover && (c.row != row || c.col != col)) hover_raise(h, c.row, c.col, false);
  int at = find(h, row, col);
  int32_t w[WORDS];
  bool waits = at >= 0 && words_of(item(list_of(h), static_cast<uint32_t>(at)), w) && !w[4];
  if (!waits) {
    hover_cancel();
    return;
  }
  // Moving within the cell does not restart the wait: entering at 0 ms and moving at 60 still
  // fires at about 100, tested against the newest point.
  if (g_hover.timer && g_hover.row == row && g_hover.col == col) return;
  hover_cancel();
  g_hover.row = row;
  g_hover.col = col;
  g_hover.timer = loop::timer_at(loop::deadline_after_ms(kHoverMs), on_rest, nullptr);
}

}  // namespace tv::gui::grid
