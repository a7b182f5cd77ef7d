// ⎕SM (assignment, default, localisation, workspace load), ⎕SD and ⎕KL, and
// the terminal that shows the forms.
#include <algorithm>
#include <cstring>

#include "base/error.h"
#include "engine/events.h"
#include "engine/localise.h"
#include "persist/commands.h"
#include "platform/console.h"
#include "platform/term.h"
#include "screen/format.h"
#include "screen/translate.h"
#include "screen/quadsr.h"
#include "screen/sm.h"
#include "base/output.h"
#include "sysfn/dispatch.h"
#include "sysfn/niladic.h"
#include "sysfn/sysvars.h"
#include "sysfn/values.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv::sm {

namespace {

[[noreturn]] void err(int en, int line) { signal_error_at(en, 0, 0, "quadsm", line); }

// ---------------------------------------------------------------- the terminal

struct Shown {
  screen::TermOut out;
  screen::Buffer image;  // what the forms' screen shows
  bool valid = false;
};
// One record for the whole program, made at first use. show() compares a new screen with image
// while valid is set; show_session() and show_forget() clear valid, which forces a full redraw.
Shown& shown() {
  static Shown s;
  return s;
}

screen::TermCaps caps() {
  const platform::TermInfo& i = platform::term_probe();
  screen::TermCaps c;
  c.truecolor = i.truecolor;
  c.colors = i.colors;
  c.ti = &i.strings;
  // Without a scroll region or a reverse index rows are written again.
  c.scroll_region = !i.strings.csr.empty() && !i.strings.ri.empty();
  return c;
}

void before_session_output() {
  if (platform::term_alternate_shown()) show_session();
}

// ---------------------------------------------------------------- the state cell

bool have_block() {
  Ref b = sysptr(SP_SYSVARS_B);
  return is_pocket_ref(b) && pocket_kind(b) == KIND_NESTED && pocket_count(b) > WSCELL_SM_STATE;
}

// The cell (have_block() first).
Ref& state_cell_ref() { return W(pocket_data(sysptr(SP_SYSVARS_B)), WSCELL_SM_STATE); }
Ref state_cell() { return have_block() ? state_cell_ref() : 0; }

bool buffer_pocket_ok(Ref p) {
  if (!is_pocket_ref(p) || pocket_kind(p) != KIND_SIMPLE || pocket_etype(p) != ET_INT32 || pocket_rank(p) != 1)
    return false;
  uint32_t n = pocket_count(p);
  if (n < 2) return false;
  const int32_t* d = pocket_data_as<int32_t>(p);
  // A buffer is rows, columns, then two integers a cell: 25 by 79 takes 2 + 2 × 1975, or 3952. The
  // product is taken in 64 bits so that large sizes cannot wrap round to a count that fits.
  return d[0] >= 0 && d[1] >= 0 && static_cast<uint64_t>(d[0]) * static_cast<uint64_t>(d[1]) * 2 + 2 == n;
}

// Item k (0 shown, 1 outer) of the state, when it is a buffer.
Ref state_item(int k) {
  // The result is borrowed: a caller that keeps it, or allocates before using it, has to take a
  // reference of its own.
  Ref s = state_cell();
  if (!is_pocket_ref(s) || pocket_kind(s) != KIND_NESTED || pocket_count(s) != 2) return 0;
  Ref it = W(pocket_data(s), static_cast<uint32_t>(k));
  return buffer_pocket_ok(it) ? it : 0;
}

screen::Image buffer_view(Ref p) {
  const int32_t* d = pocket_data_as<int32_t>(p);
  return {d[0], d[1], reinterpret_cast<const screen::Cell*>(d + 2)};
}

Ref buffer_make(const screen::Buffer& b) {
  uint32_t n = 2 + 2u * static_cast<uint32_t>(b.rows()) * static_cast<uint32_t>(b.cols());
  Ref p = vector_alloc_fixed(ET_INT32, n);
  int32_t* d = pocket_data_as<int32_t>(p);
  d[0] = b.rows();
  d[1] = b.cols();
  std::memcpy(d + 2, b.view().cells, sizeof(screen::Cell) * static_cast<size_t>(b.rows()) * static_cast<size_t>(b.cols()));
  return p;
}

// Replaces the state by [shown, outer] (new references; outer 0 for none).
void state_set(Ref shown_buf, Ref outer) {
  // Takes over both references given. The pair is built before the cell is touched, and the old
  // state is released only after the new one is in place. A missing outer becomes the shared zero,
  // which state_item() reports as 0.
  LocalRoots r(3);
  r.set(0, shown_buf);
  r.set(1, outer ? outer : [] {
    Ref z = shared_zero();
    pocket_ref(z);
    return z;
  }());
  r.set(2, pocket_alloc(ET_NESTED, 1, 2));
  Ref v = r.get(2);
  W(pocket_data(v), 0) = r.take(0);
  W(pocket_data(v), 1) = r.take(1);
  if (!have_block()) return;
  Ref old = state_cell_ref();
  state_cell_ref() = r.take(2);
  pocket_release(old);
}

void state_clear() {
  if (!have_block()) return;
  Ref old = state_cell_ref();
  state_cell_ref() = 0;
  pocket_release(old);
}

void image_into(Ref p, const Env& env, screen::Buffer* b) {
  b->resize(0, 0);
  if (p) b->assign(buffer_view(p));
  b->resize(env.rows, env.cols);
}

// ---------------------------------------------------------------- ⎕SM

void sm_cell_store(Ref v) {
  // Takes over v's reference, also when there is no cell: it is released before the error is
  // raised.
  Ref cell = sysvar_cell(SYSVAR_SM);
  if (!cell) {
    pocket_release(v);
    err(EN_VALUE, __LINE__);
  }
  Ref old = W(cell, 0);
  W(cell, 0) = v;
  pocket_release(old);
}

Ref default_sm() {
  Ref m = matrix_alloc(ET_NESTED, 0, 13);
  Ref z = shared_zero();
  pocket_ref(z);
  // An empty nested matrix still has a first cell, which holds the prototype, here zero.
  W(pocket_data(m), 0) = z;
  return m;
}

// The assigned value as a nested matrix in slot: a vector becomes one row,
// a simple numeric matrix is nested.
void normalise(Ref slot) {
  Ref v = W(slot, 0);
  if (!is_array_value(v)) err(EN_DOMAIN, __LINE__);
  if (pocket_rank(v) == 1) {
    uint32_t n = pocket_shape(v)[0];
    LocalRoots r(1);
    r.set(0, matrix_alloc(ET_NESTED, 1, n));
    // Both the slot and the root are read anew on each pass, so that pockets moved by an
    // allocation are still found.
    for (uint32_t i = 0; i < n; ++i) {
      Ref it = array_item(W(slot, 0), i);
      W(pocket_data(r.get(0)), i) = it;
    }
    if (n == 0) W(pocket_data(r.get(0)), 0) = scalar_int(0);
    slot_set(slot, r.take(0));
    v = W(slot, 0);
  }
  if (pocket_rank(v) == 2 && pocket_kind(v) == KIND_SIMPLE && !is_char_etype(pocket_etype(v)) && pocket_count(v) > 0)
    pocket_nest(slot);
}

// The character contents of a converted field, in the shape they had.
Ref text_contents(const Field& fd, Ref old) {
  // The text must have exactly as many characters as the old contents had, since the shape is
  // taken from those.
  uint32_t rank = pocket_rank(old);
  uint32_t shape[2] = {rank ? pocket_shape(old)[0] : 0, rank > 1 ? pocket_shape(old)[1] : 0};
  Ref p = array_alloc(ET_WCHAR32, rank, shape);
  char32_t* d = pocket_data_as<char32_t>(p);
  for (size_t i = 0; i < fd.text.size(); ++i) d[i] = fd.text[i];
  pocket_squeeze(p);
  return p;
}

// Stores the converted contents of every converted field into the matrix.
void store_conversions(Ref slot, const Form& form) {
  for (size_t i = 0; i < form.f.size(); ++i) {
    if (!form.f[i].converted) continue;
    std::vector<int> path = field_path(form, static_cast<int>(i));
    // The old contents: walk the path where the matrix lies now.
    Ref m = W(slot, 0);
    // Nested forms and contents sit in column 0. For path 2 1 with 13 columns at both levels, item
    // 26 of the top matrix is the inner form and its item 13 the field's contents.
    for (size_t k = 0; k + 1 < path.size(); ++k)
      m = W(pocket_data(m), static_cast<uint32_t>(path[k]) * pocket_shape(m)[1]);
    Ref old = W(pocket_data(m), static_cast<uint32_t>(path.back()) * pocket_shape(m)[1]);
    LocalRoots r(1);
    r.set(0, text_contents(form.f[i], old));
    store_field_item(slot, path, 0, r.slot(0));
  }
}

void show_state_image() {
  if (!terminal_usable()) return;
  Ref p = state_item(0);
  if (!p) return;
  screen::Buffer b;
  image_into(p, current_env(), &b);
  show(b);
}

// The assignment: validate, convert, draw over the outer screen, show.
void sm_set(Ref v) {
  if (!v) {
    // The cell holds the shared empty vector until ⎕SM is first set; the
    // default matrix is made when it is read.
    Ref e = shared_empty_char();
    pocket_ref(e);
    sm_cell_store(e);
    return;
  }
  LocalRoots r(1);
  r.hold(0, v);
  normalise(r.slot(0));
  Env env = current_env();
  Form form;
  // Checks and conversions come before the state and the cell change, so an error raised here
  // leaves the old ⎕SM and its screen in place.
  validate(r.get(0), env, &form);
  store_conversions(r.slot(0), form);
  g_draw_pp = env.pp;
  // Without fields the forms' screen falls back to the caller's, or to the session when there is
  // no outer screen.
  if (form.top_count == 0) {
    Ref outer = state_item(1);
    if (outer) {
      pocket_ref(outer);
      pocket_ref(outer);
      state_set(outer, outer);
      show_state_image();
    } else {
      state_clear();
      show_session();
    }
    sm_cell_store(r.take(0));
    return;
  }
  screen::Buffer b;
  Ref outer = state_item(1);
  // Drawing starts from the outer screen, not from the last one shown, so fields of the previous
  // ⎕SM vanish while the caller's stay behind the new ones.
  image_into(outer, env, &b);
  draw_all(form, b);
  if (outer) pocket_ref(outer);
  LocalRoots keep(1);
  // buffer_make() allocates, so outer is kept in a root meanwhile and fetched from it for
  // state_set().
  keep.set(0, outer ? outer : 0);
  Ref nb = buffer_make(b);
  state_set(nb, keep.take(0));
  sm_cell_store(r.take(0));
  if (terminal_usable()) show(b);
}

// ---------------------------------------------------------------- localisation

// The saved state: ⎕SM's value and the screen state, as a 2-vector. The
// function's own screen starts as the caller's, drawn over the caller's.
Ref sm_save() {
  LocalRoots r(3);
  r.set(0, sm_value());
  Ref s = state_cell();
  r.hold(1, s);
  r.set(2, pocket_alloc(ET_NESTED, 1, 2));
  // A missing part is saved as the shared zero; sm_restore() turns such a state back into none,
  // and sm_get() reads such a value as the default matrix.
  Ref z0 = r.get(0) ? r.take(0) : [] { Ref z = shared_zero(); pocket_ref(z); return z; }();
  W(pocket_data(r.get(2)), 0) = z0;
  Ref z1 = r.get(1) ? r.take(1) : [] { Ref z = shared_zero(); pocket_ref(z); return z; }();
  W(pocket_data(r.get(2)), 1) = z1;
  // With shown and outer both set to the caller's screen, an assignment in the function draws over
  // it, and one without fields brings it back. The caller's own pair is already in the saved
  // vector.
  Ref shown_buf = state_item(0);
  if (shown_buf) {
    pocket_ref(shown_buf);
    pocket_ref(shown_buf);
    state_set(shown_buf, shown_buf);
  }
  return r.take(2);
}

// Takes over saved, and does nothing more when it is not a pair.
void sm_restore(Ref saved) {
  LocalRoots r(1);
  r.set(0, saved);
  if (!is_pocket_ref(saved) || pocket_kind(saved) != KIND_NESTED || pocket_count(saved) != 2) return;
  Ref v = W(pocket_data(saved), 0);
  Ref s = W(pocket_data(saved), 1);
  // Noted before the state changes: it decides whether the forms' screen must be closed when the
  // restored state has none.
  bool had_screen = state_item(0) != 0;
  pocket_ref(v);
  sm_cell_store(v);
  saved = r.get(0);
  s = W(pocket_data(saved), 1);
  if (have_block()) {
    Ref old = state_cell_ref();
    if (is_pocket_ref(s) && pocket_kind(s) == KIND_NESTED) {
      pocket_ref(s);
      state_cell_ref() = s;
    } else {
      state_cell_ref() = 0;
    }
    pocket_release(old);
  }
  if (state_item(0))
    show_state_image();
  else if (had_screen)
    show_session();
}

// ⎕SM as read: the stored matrix, or the default 0 by 13 matrix.
Ref sm_get() {
  // The caller owns the result in both cases. A stored value that is not a matrix, such as the
  // empty vector of an unset ⎕SM, gives the default.
  Ref v = sm_value();
  if (v && is_array_value(v) && pocket_rank(v) == 2) return v;
  pocket_release(v);
  return default_sm();
}

// ---------------------------------------------------------------- ⎕SD ⎕KL

Ref quadsd() {
  Env env = current_env();
  Ref v = pocket_alloc(ET_INT32, 1, 2);
  int32_t* d = pocket_data_as<int32_t>(v);
  bool ok = terminal_usable();
  d[0] = ok ? env.rows : 0;
  d[1] = ok ? env.cols : 0;
  pocket_squeeze(v);
  return v;
}

int quadkl() {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_array_value(v)) err(EN_DOMAIN, __LINE__);
  if (pocket_rank(v) > 1) err(EN_RANK, __LINE__);
  // The result holds nothing but empty character vectors: a simple argument gives a single one, a
  // nested argument one for each item, in its own shape.
  if (pocket_kind(v) != KIND_NESTED) {
    Ref e = shared_empty_char();
    pocket_ref(e);
    slot_set(sys_slot(SLOT_RESULT), e);
    return 0;
  }
  uint32_t rank = pocket_rank(v);
  uint32_t n = pocket_count(v);
  uint32_t shape[1] = {rank ? pocket_shape(v)[0] : 1};
  Ref p = array_alloc(ET_NESTED, rank, shape);
  for (uint32_t i = 0; i < (n ? n : 1); ++i) {
    Ref e = shared_empty_char();
    pocket_ref(e);
    W(pocket_data(p), i) = e;
  }
  slot_set(sys_slot(SLOT_RESULT), p);
  return 0;
}

// ---------------------------------------------------------------- events

EventHook g_event_before = nullptr;
void (*g_after_load_before)() = nullptr;

[[gnu::cold]] void at_event(int type) {
  if (type == EV_PROMPT) before_session_output();
  if (g_event_before) g_event_before(type);
}

// After a load the screen state is dropped: it was drawn for another
// terminal. ⎕SR draws every field of ⎕SM again, and the next assignment
// draws the whole screen.
void after_load() {
  if (g_after_load_before) g_after_load_before();
  state_clear();
  show_session();
}

}  // namespace

// ---------------------------------------------------------------- public

namespace {
const FormsWindow* g_forms_window = nullptr;
}  // namespace

// Only the pointer is kept, so w must outlive its use; a null w brings the terminal back.
void forms_window_set(const FormsWindow* w) { g_forms_window = w; }

// The terminal window can only shrink the configured size: 25 by 79 in a window of 24 by 80 gives
// 24 by 79. A forms window is not measured.
Env current_env() {
  Env e;
  e.rows = static_cast<int>(config_int_bounded("sm_rows", 25, 2, 1023));
  e.cols = static_cast<int>(config_int_bounded("sm_cols", 79, 32, 1023));
  int wr, wc;
  if (!g_forms_window && terminal_usable() && platform::term_window_size(&wr, &wc)) {
    e.rows = std::min(e.rows, wr);
    e.cols = std::min(e.cols, wc);
  }
  e.pp = quad_pp();
  return e;
}

bool terminal_usable() { return g_forms_window || platform::term_probe().usable; }

Ref sm_value() {
  Ref cell = sysvar_cell(SYSVAR_SM);
  if (!cell || !is_pocket_ref(W(cell, 0))) return 0;
  Ref v = W(cell, 0);
  pocket_ref(v);
  return v;
}

void state_image(screen::Buffer* b) { image_into(state_item(0), current_env(), b); }

// Replaces the shown screen only; the outer one is carried over, so a later assignment still draws
// over it.
void state_store(const screen::Buffer& b) {
  Ref outer = state_item(1);
  if (outer) pocket_ref(outer);
  LocalRoots keep(1);
  keep.set(0, outer);
  Ref nb = buffer_make(b);
  state_set(nb, keep.take(0));
}

// Brings the screen to b by way of the differences from the last image, or by a full redraw when
// that image is unknown or of another size. A negative row means no cursor position is given.
void show(const screen::Buffer& b, int row, int col, int style) {
  if (g_forms_window) {
    g_forms_window->show(b, row, col, style);
    return;
  }
  Shown& s = shown();
  s.out = screen::TermOut(caps());
  if (!platform::term_alternate_shown()) {
    // Flushed before the switch, so that pending session output does not come out on the forms'
    // screen.
    platform::streams_flush();
    platform::term_alternate(true);
    // The translate table's INIT when the forms' screen opens.
    if (const TransTable* tt = translate_table()) {
      auto e = tt->entries.find(TC_INIT);
      if (e != tt->entries.end()) platform::term_write(e->second);
    }
    s.valid = false;
  }
  screen::TermOut& t = s.out;
  if (!s.valid || s.image.rows() != b.rows() || s.image.cols() != b.cols())
    screen::redraw_all(t, b.view());
  else
    screen::show_screen(t, s.image.view(), b.view());
  if (row >= 0) {
    t.move(row, col);
    t.cursor_style(style);
  } else {
    t.cursor_style(0);
  }
  s.image.assign(b.view());
  s.valid = true;
  platform::term_write(t.take());
}

void show_forget() { shown().valid = false; }

void show_session() {
  if (g_forms_window) {
    g_forms_window->close();
    return;
  }
  if (!platform::term_alternate_shown()) return;
  if (const TransTable* tt = translate_table()) {
    auto e = tt->entries.find(TC_RESET);
    if (e != tt->entries.end()) platform::term_write(e->second);
  }
  platform::term_alternate(false);
  shown().valid = false;
}

// Follows the parents from the field outward until a negative index, then turns the rows round:
// row 1 inside a form at row 2 gives 2 1.
std::vector<int> field_path(const Form& form, int i) {
  std::vector<int> path;
  for (int k = i; k >= 0; k = form.f[static_cast<size_t>(k)].parent) path.push_back(form.f[static_cast<size_t>(k)].form_row);
  std::reverse(path.begin(), path.end());
  return path;
}

// Goes down the path making each matrix nested and unshared, replaces the item, then goes back up
// to hang each changed matrix into its parent. Others that share the old matrices do not see the
// change. The path must not be empty; value_slot keeps its own reference.
void store_field_item(Ref top_slot, const std::vector<int>& path, int col, Ref value_slot) {
  size_t n = path.size();
  LocalRoots r(static_cast<uint32_t>(n));
  pocket_ref(W(top_slot, 0));
  r.set(0, W(top_slot, 0));
  for (size_t k = 0;; ++k) {
    if (pocket_kind(r.get(static_cast<uint32_t>(k))) == KIND_SIMPLE) pocket_nest(r.slot(static_cast<uint32_t>(k)));
    pocket_unshare(r.slot(static_cast<uint32_t>(k)));
    if (k + 1 == n) break;
    Ref m = r.get(static_cast<uint32_t>(k));
    Ref it = W(pocket_data(m), static_cast<uint32_t>(path[k]) * pocket_shape(m)[1]);
    r.hold(static_cast<uint32_t>(k + 1), it);
  }
  {
    Ref m = r.get(static_cast<uint32_t>(n - 1));
    uint32_t idx = static_cast<uint32_t>(path[n - 1]) * pocket_shape(m)[1] + static_cast<uint32_t>(col);
    Ref v = W(value_slot, 0);
    pocket_ref(v);
    Ref old = W(pocket_data(m), idx);
    W(pocket_data(m), idx) = v;
    pocket_release(old);
  }
  // Unsharing can leave a new pocket in a root, which its parent does not know of yet. With two
  // levels only k = 0 runs and puts the inner matrix into the top one.
  for (size_t k = n - 1; k-- > 0;) {
    Ref m = r.get(static_cast<uint32_t>(k));
    uint32_t idx = static_cast<uint32_t>(path[k]) * pocket_shape(m)[1];
    Ref old = W(pocket_data(m), idx);
    W(pocket_data(m), idx) = r.take(static_cast<uint32_t>(k + 1));
    pocket_release(old);
  }
  slot_set(top_slot, r.take(0));
}

[[gnu::cold]] void quadsm_install() {
  static bool done = false;
  // A second run would save after_load() as its own predecessor, and it would then call itself
  // without end.
  if (done) return;
  done = true;
  g_sysvar_owners.sm_set = sm_set;
  g_sysvar_owners.sm_get = sm_get;
  g_localise_hooks.sm_save = sm_save;
  g_localise_hooks.sm_restore = sm_restore;
  g_niladic_owners[38] = quadsd;
  sysfn_install(u"KL", quadkl, nullptr);
  g_before_session_output = before_session_output;
  g_event_before = event_hook_get(HOOK_WINDOW_MANAGER);
  event_hook_set(HOOK_WINDOW_MANAGER, at_event);
  g_after_load_before = g_ws_after_load;
  g_ws_after_load = after_load;
  quadsr_install();
}

}  // namespace tv::sm
