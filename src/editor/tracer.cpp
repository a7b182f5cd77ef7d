// Tracer windows on the SI.
#include "editor/tracer.h"

#include <algorithm>
#include <string>

#include "editor/edit.h"
#include "editor/host.h"
#include "engine/dfn.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "engine/state.h"
#include "fndef/deffn.h"
#include "fndef/fntext.h"
#include "base/config.h"
#include "base/keys.h"
#include "sysfn/ibeam.h"
#include "threads/aplthreads.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/util.h"
#include "ws/symtab.h"

namespace tv::editor {

namespace {

// A call a tracer may show: a function frame, or a dfn frame that is a level
// of the SI (neither a system text's nor one with nothing left to do).
bool is_fn_frame(Ref f) { return frame_class(f) == SI_FUNCTION || (is_dfn_frame(f) && dfn_is_level(f)); }
bool is_dfn(Ref f) { return is_dfn_frame(f); }

// What FF_TRACE_WINDOW holds for the call (a dfn keeps it in its flags).
uint32_t trace_word(Ref f) { return is_dfn(f) ? dfn_trace_window(f) : W(f, FF_TRACE_WINDOW); }
void set_trace_word(Ref f, uint32_t w) {
  if (is_dfn(f))
    dfn_trace_set(f, w);
  else
    W(f, FF_TRACE_WINDOW) = w;
}
bool call_suspended(Ref f) { return is_dfn(f) ? (W(f, DFR_FLAGS) & DFF_SUSPENDED) != 0 : frame_code(f) == FN_SUSPENDED; }
bool call_running(Ref f) { return is_dfn(f) ? !(W(f, DFR_FLAGS) & DFF_SUSPENDED) : frame_code(f) == FN_RUNNING; }
bool is_deffn(Ref fn) { return is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_DEFFN; }
// Whether a tracer can show the call: a dfn or a defined function.
bool traceable(Ref f) { return is_dfn(f) || is_deffn(W(f, FF_FUNCTION)); }
std::u32string call_name(Ref f) { return is_dfn(f) ? dfn_display_name(f) : deffn_name(W(f, FF_FUNCTION)); }
// A dfn's lines from its left brace's line (which is its line 0).
std::vector<std::u32string> call_lines(Ref f) { return is_dfn(f) ? dfn_lines(f) : deffn_lines(W(f, FF_FUNCTION)); }
int32_t call_line(Ref f) {
  return static_cast<int32_t>(is_dfn(f) ? dfn_current_line(f) : W(f, FF_LINE));
}
// The frame k frames below the top of the SI.
Ref frame_at(uint32_t k) {
  Ref f = si_top();
  for (uint32_t j = 0; j < k; ++j) f = frame_link(f);
  return f;
}

// The frame a tracer shows, or 0: found on the SI of the tracer's thread
// (the running thread's, or what another thread left when it was switched
// out), so another thread's tracer keeps its call while the session is
// here.
Ref frame_of_window(int number) {
  EditRecord* r = edit_record(number);
  for (Ref f = r ? thread_frames_top(r->tid) : si_top(); is_pocket_ref(f) && !si_is_floor(f); f = frame_link(f))
    if (is_fn_frame(f) && trace_word(f) == static_cast<uint32_t>(number)) return f;
  return 0;
}

// The calls of a thread's SI are traced no more (their tracers, if any,
// go with the next refresh); with `untrace` each through untrace_call (a
// suspended dfn keeps its place), else only its trace word cleared.
void untrace_call(Ref f);
void untrace_thread(int32_t tid, bool untrace = true) {
  for (Ref f = thread_frames_top(tid); is_pocket_ref(f) && !si_is_floor(f); f = frame_link(f)) {
    if (!is_fn_frame(f)) continue;
    if (!untrace)
      set_trace_word(f, 0);
    else if (trace_word(f))
      untrace_call(f);
  }
}
// Every thread's calls.
void untrace_threads(bool untrace = true) {
  int32_t here = thread_current_tid();
  untrace_thread(here, untrace);
  for (int32_t tid : thread_tids())
    if (tid != here) untrace_thread(tid, untrace);
}

// The stop, trace and monitor marks of the function's lines, into the
// window (a dfn's lines have none).
void load_marks(EditRecord& r, Ref f) {
  if (is_dfn(f)) return;
  Ref fn = W(f, FF_FUNCTION);
  uint32_t n = std::min<uint32_t>(deffn_line_count(fn), static_cast<uint32_t>(r.buf.line_count()));
  for (uint32_t i = 0; i < n; ++i) r.buf.flags(i) = (r.buf.flags(i) & ~7u) | (deffn_line_word(fn, i) & 7);
}

// A mark changed in a tracer reaches the running function at once.
void set_marks(EditRecord& r, Ref fn, size_t line, uint32_t marks) {
  r.buf.flags(line) = (r.buf.flags(line) & ~7u) | (marks & 7);
  if (!is_pocket_ref(fn) || tw_kind(type_word(fn)) != KIND_DEFFN || line >= deffn_line_count(fn)) return;
  Ref block = deffn_block(fn);
  W(block, 3 + line) = (W(block, 3 + line) & ~7u) | (marks & 7);
}

}  // namespace

bool trace_has_call(int number) { return frame_of_window(number) != 0; }

int window_call_state(int number) {
  EditRecord* r = edit_record(number);
  if (!r) return CALL_NONE;
  auto state = [](Ref f) { return call_suspended(f) ? CALL_SUSPENDED : CALL_PENDENT; };
  if (r->kind == 1) {
    Ref f = frame_of_window(number);
    return f ? state(f) : CALL_NONE;
  }
  if (r->type != EDT_FUNCTION) return CALL_NONE;
  // The name's last part: a call knows its function's own name.
  std::u32string name = r->name.substr(r->name.rfind(U'.') + 1);
  for (Ref f = si_top(); is_pocket_ref(f) && !si_is_floor(f); f = frame_link(f))
    if (is_fn_frame(f) && traceable(f) && (call_suspended(f) || call_running(f)) && call_name(f) == name) return state(f);
  return CALL_NONE;
}

bool trace_set_line_marks(int number, int32_t line, uint32_t marks) {
  EditRecord* r = edit_record(number);
  Ref f = r && r->kind == 1 ? frame_of_window(number) : 0;
  if (!f || is_dfn(f) || line < 0 || static_cast<size_t>(line) >= r->buf.line_count()) return false;
  Ref fn = W(f, FF_FUNCTION);
  if (!is_pocket_ref(fn) || tw_kind(type_word(fn)) != KIND_DEFFN || static_cast<uint32_t>(line) >= deffn_line_count(fn))
    return false;
  set_marks(*r, fn, static_cast<size_t>(line), marks);
  return true;
}

namespace {

// The most recent function call: the first function frame from the top.
Ref top_call() {
  for (Ref f = si_top(); is_pocket_ref(f) && !si_is_floor(f); f = frame_link(f)) {
    if (is_fn_frame(f)) return call_suspended(f) || call_running(f) ? f : 0;
  }
  return 0;
}

void show_line(EditRecord& r, Ref f) { r.buf.set_caret(call_line(f), 0); }

void message(const std::u32string& s) { editor_host().message(s); }
void beep() { editor_host().beep(); }

// SingleTrace: one tracer serves every traced frame, moving to the most
// recent one.
bool single_trace() { return config_int("SingleTrace", 0) != 0; }

// The one tracer (the lowest-numbered one when several are open), or 0.
int any_tracer() {
  for (int n : edit_windows())
    if (edit_record(n)->kind == 1) return n;
  return 0;
}

// The tracer now shows the frame k below the top: the frame it showed stays
// traced without it, and its text, name and marks become that call's.
void move_tracer(int number, uint32_t k) {
  EditRecord& r = *edit_record(number);
  // A dfn's lines are read first: reading them may move the frames.
  std::vector<std::u32string> lines = call_lines(frame_at(k));
  Ref f = frame_at(k);
  if (Ref old = frame_of_window(number); old && old != f) set_trace_word(old, FRAME_TRACE_PARKED);
  r.name = call_name(f);
  r.script.clear();
  r.buf.set_lines(std::move(lines));
  r.sel_anchor = r.sel_extent = 0;
  r.text_sel = r.marking = false;
  set_trace_word(f, static_cast<uint32_t>(number));
  r.tid = thread_current_tid();
  load_marks(r, f);
  show_line(r, f);
}

// Under SingleTrace: the tracer goes to the most recent traced frame (one
// whose tracer is still to open, or that the tracer left for a call above
// it), opening when there is none; with no traced frame left it closes.
// Returns the tracer (0: none).
int single_trace_settle() {
  int t = any_tracer();
  Ref top = 0;
  uint32_t k = 0;
  for (Ref f = si_top(); is_pocket_ref(f) && !si_is_floor(f); f = frame_link(f), ++k)
    if (is_fn_frame(f) && trace_word(f)) {
      top = f;
      break;
    }
  uint32_t w = top ? trace_word(top) : 0;
  if (!top || !traceable(top) || (w < FRAME_TRACE_PENDING && edit_record(static_cast<int>(w)))) {
    // Shown already (or by an edit window it turned into), or nothing to show.
    if (!top && t) edit_close(t);
    return top && w < FRAME_TRACE_PENDING ? t : 0;
  }
  if (!t) {
    std::vector<std::u32string> lines = call_lines(top);
    t = edit_open_record(call_name(frame_at(k)), 1, std::move(lines));
    if (!t) {
      message(U"WINDOW LIMIT");
      return 0;
    }
  }
  move_tracer(t, k);
  return t;
}

}  // namespace

namespace {

// The frames of the current execution that have no tracer, by distance
// from the top: the calls down to the first suspended one.
std::vector<uint32_t> frames_needing_tracers() {
  std::vector<uint32_t> depth;
  int suspended = 0;
  uint32_t k = 0;
  for (Ref f = si_top(); is_pocket_ref(f) && !si_is_floor(f); f = frame_link(f), ++k) {
    if (frame_class(f) == SI_RECORD && frame_code(f) == 73) break;
    if (!is_fn_frame(f)) continue;
    if (trace_word(f)) break;
    if (call_running(f) || (call_suspended(f) && suspended++ == 0)) {
      depth.push_back(k);
      continue;
    }
    break;
  }
  return depth;
}

}  // namespace

int trace_windows_needed() {
  int n = static_cast<int>(frames_needing_tracers().size());
  return single_trace() ? std::min(n, 1) : n;
}

std::vector<int> trace_windows_refresh() {
  bool single = single_trace();
  // Under SingleTrace the frames are marked before the tracer settles, so
  // that the one tracer moves to them (from another thread's calls, say)
  // rather than closing and opening again.
  if (!single) trace_close_stale();
  std::vector<uint32_t> depth = frames_needing_tracers();
  std::vector<int> opened;
  if (single) {
    // Every collected frame is traced; the one tracer shows the most recent.
    if (depth.empty()) {
      trace_close_stale();
      return opened;
    }
    Ref f = si_top();
    for (uint32_t j = 0, k = 0; k < depth.size(); f = frame_link(f), ++j)
      if (j == depth[k]) {
        set_trace_word(f, k == 0 ? FRAME_TRACE_PENDING : FRAME_TRACE_PARKED);
        ++k;
      }
    if (int t = single_trace_settle()) opened.push_back(t);
    trace_close_stale();
    return opened;
  }
  // From the deepest up: the window of the most recent call opens last.
  for (size_t i = depth.size(); i-- > 0;) {
    if (!traceable(frame_at(depth[i]))) continue;
    std::vector<std::u32string> lines = call_lines(frame_at(depth[i]));
    int n = edit_open_record(call_name(frame_at(depth[i])), 1, std::move(lines));
    if (!n) {
      message(U"WINDOW LIMIT");
      break;
    }
    Ref f = frame_at(depth[i]);
    set_trace_word(f, static_cast<uint32_t>(n));
    load_marks(*edit_record(n), f);
    show_line(*edit_record(n), f);
    opened.push_back(n);
  }
  return opened;
}

void trace_close_stale() {
  if (single_trace()) single_trace_settle();
  for (int n : edit_windows()) {
    EditRecord* r = edit_record(n);
    if (r && r->kind == 1 && !frame_of_window(n)) edit_close(n);
  }
}

void trace_windows_set_aside() {
  if (single_trace()) return;
  int32_t here = thread_current_tid();
  for (int n : edit_windows()) {
    EditRecord* r = edit_record(n);
    if (!r || r->kind != 1 || r->tid == here) continue;
    if (Ref f = frame_of_window(n)) set_trace_word(f, FRAME_TRACE_PENDING);
    edit_close(n);
  }
}

void trace_frames_park() {
  for (Ref f = si_top(); is_pocket_ref(f) && !si_is_floor(f); f = frame_link(f))
    if (is_fn_frame(f) && trace_word(f) && trace_word(f) < FRAME_TRACE_PENDING) set_trace_word(f, FRAME_TRACE_PARKED);
}

int tracers_refresh(void (*shown)(EditRecord&)) {
  trace_close_stale();
  int newest = 0;
  uint32_t k = 0;
  for (Ref f = si_top(); is_pocket_ref(f) && !si_is_floor(f); f = frame_link(f), ++k) {
    if (!is_fn_frame(f)) continue;
    uint32_t w = trace_word(f);
    if (w == FRAME_TRACE_PENDING) {
      if (!traceable(f)) continue;
      // A dfn's lines are read first: reading them may move the frames.
      std::vector<std::u32string> lines = call_lines(f);
      int n = edit_open_record(call_name(frame_at(k)), 1, std::move(lines));
      // Opening the window (its host) may move the frames too.
      f = frame_at(k);
      set_trace_word(f, static_cast<uint32_t>(n));
      w = static_cast<uint32_t>(n);
      if (n) load_marks(*edit_record(n), f);
    }
    EditRecord* r = w ? edit_record(static_cast<int>(w)) : nullptr;
    if (!r || r->kind != 1) continue;
    r->buf.set_caret(call_line(f), 0);
    if (shown) {
      shown(*r);
      f = frame_at(k);  // the host's showing may have moved the frames
    }
    if (!newest) newest = static_cast<int>(w);
  }
  return newest;
}

int windows_close_all() {
  int n = 0;
  for (int w : edit_windows()) {
    edit_close(w);
    ++n;
  }
  // The frames are traced no more, in every thread.
  untrace_threads(false);
  return n;
}

namespace {

// 2023⌶x: every edit and trace window closes without fixing; 1.
void ibeam_close_windows(bool) {
  windows_close_all();
  slot_set(sys_slot(SLOT_RESULT), scalar_int(1));
}

}  // namespace

[[gnu::cold]] void tracer_install() { ibeam_register(2023, ibeam_close_windows, IBEAM_MONADIC); }

bool trace_convert_named(const std::u32string& name) {
  Ref top = top_call();
  if (!top) return false;
  int number = static_cast<int>(trace_word(top));
  EditRecord* r = number > 0 ? edit_record(number) : nullptr;
  if (!r || r->kind != 1 || r->name != name) return false;
  trace_to_edit(number);
  return true;
}

bool trace_to_edit(int number) {
  EditRecord* r = edit_record(number);
  if (!r || r->kind != 1) return false;
  Ref top = top_call();
  if (!top) return false;
  Ref mine = frame_of_window(number);
  if (top != mine) {
    message(U"Can't Edit: Function is not at the top of the call stack");
    return false;
  }
  if (is_dfn(top) && !is_pocket_ref(W(top, DFR_NAME))) {
    beep();  // a dfn without a name: there is nothing to fix it into
    return false;
  }
  Ref fn = is_dfn(top) ? top : W(top, FF_FUNCTION);
  std::u32string name = call_name(top);
  std::u16string n16(name.begin(), name.end());
  Ref sym = symtab_lookup(n16.data(), static_cast<uint32_t>(n16.size()), 2, symbol_find_only, 0);
  // A dfn's call runs in a record of its own: the name must still hold
  // that dfn (the same text).
  Ref held = sym ? value_dfn(W(sym, 5)) : 0;
  bool same = is_dfn(top) ? held && W(held, DFR_BODY) == W(fn, DFR_BODY) && W(held, DFR_OPEN) == W(fn, DFR_OPEN)
                          : sym && W(sym, 5) == fn;
  if (!same) {
    message(U"Can't Edit: The value of the name has changed");
    return false;
  }
  // The space the function runs in: current while it is suspended at the top.
  Ref space = ns_current();
  for (int w : edit_windows()) {
    EditRecord* o = edit_record(w);
    if (!o || o->kind != 2 || w == number) continue;
    if (o->name == name) {
      message(U"Can't Edit: Function is already being edited");
      return false;
    }
    if (o->type & EDT_SCRIPTS) {
      std::u16string s16(o->name.begin(), o->name.end());
      bool valid = false;
      Ref ssym = ns_lookup_path(s16, &valid);
      if (space && ssym && ns_of_ref(W(ssym, 5)) == space) {
        message(U"Can't Edit: The function's class is already being edited");
        return false;
      }
    }
  }
  r->kind = 2;
  r->read_only = 0;
  r->trace_conversion = r->buf.caret_line() + 1;
  return true;
}

namespace {

// The call stops being traced: its tracer (if any) goes with the next
// refresh. A suspended dfn keeps its place: resumed, it goes on at the
// statement it stopped at, as a traced one does.
void untrace_call(Ref f) {
  bool suspended_dfn = is_dfn(f) && call_suspended(f);
  set_trace_word(f, 0);
  if (suspended_dfn) W(f, DFR_FLAGS) |= DFF_TRACE_RESUMED;
}

// The keys that only move a tracer's caret.
bool caret_key(int32_t code) {
  switch (code) {
    case IC_UC: case IC_DC: case IC_LC: case IC_RC: case IC_LL: case IC_RL: case -16: case -17:
    case IC_RW: case IC_LW: case IC_NB: case IC_NS:
      return true;
    default:
      return false;
  }
}

}  // namespace

int trace_key(int number, int32_t code) {
  EditRecord* r = edit_record(number);
  if (!r) return TRACE_HANDLED;
  if (r->tid != thread_current_tid() && !caret_key(code)) {
    // Another thread's calls: the session goes to that thread first.
    std::string tid = std::to_string(r->tid);
    message(U"Tid " + std::u32string(tid.begin(), tid.end()) + U": not the session's thread");
    beep();
    return TRACE_HANDLED;
  }
  Ref f = frame_of_window(number);
  switch (code) {
    case IC_ER: case -44:  // ER, TC: run or trace the current line
      if (f && f == top_call()) return TRACE_RESUME;
      beep();
      return TRACE_HANDLED;
    case -87: case -109: {  // RM, MA: every tracer closes and the call goes on untraced
      Ref top = top_call();
      if (!f || !top) {
        beep();
        return TRACE_HANDLED;
      }
      // This thread's calls go on untraced (with MA every thread's: those
      // the debugger paused, and those suspended at their prompts, which
      // go on), and their tracers close.
      bool every = code == -109;
      if (every) {
        threads_unpause();
        threads_restart_suspended();
        untrace_threads();
      } else {
        untrace_thread(thread_current_tid());
      }
      int32_t here = thread_current_tid();
      for (int n : edit_windows())
        if (EditRecord* w = edit_record(n); w && w->kind == 1 && (every || w->tid == here)) edit_close(n);
      return TRACE_RESUME;
    }
    case -82: {  // BH: the top call runs out untraced; its caller stops before its next line
      Ref top = top_call();
      if (!f || f != top) {
        beep();
        return TRACE_HANDLED;
      }
      untrace_call(top);
      // The caller: the next call below, unless the top call was the first
      // of its execution (called from the session's line).
      for (Ref g = frame_link(top); is_pocket_ref(g) && !si_is_floor(g); g = frame_link(g)) {
        if (frame_class(g) == SI_RECORD && frame_code(g) == 73) break;
        if (!is_fn_frame(g)) continue;
        if (call_running(g) && traceable(g) && !trace_word(g)) set_trace_word(g, FRAME_TRACE_PENDING);
        break;
      }
      trace_close_stale();
      return TRACE_RESUME;
    }
    case IC_BK: case IC_FD: {
      if (!f || f != top_call()) {
        beep();
        return TRACE_HANDLED;
      }
      if (is_dfn(f)) {
        // To the nearest line above (wrapping) or below that ends a statement.
        int32_t n = static_cast<int32_t>(dfn_line_count(f)), line = call_line(f);
        for (int32_t i = 1; i < n; ++i) {
          int32_t to = code == IC_BK ? (line - i + n) % n : line + i;
          if (to >= n) break;
          if (dfn_set_line(f, static_cast<uint32_t>(to))) break;
        }
        show_line(*r, f);
        return TRACE_HANDLED;
      }
      int32_t last = static_cast<int32_t>(deffn_line_count(W(f, FF_FUNCTION))) - 1;
      int32_t line = static_cast<int32_t>(W(f, FF_LINE));
      line = code == IC_BK ? (line <= 0 ? last : line - 1) : std::min(line + 1, last);
      W(f, FF_LINE) = static_cast<uint32_t>(line);
      show_line(*r, f);
      return TRACE_HANDLED;
    }
    case -20:  // HO
      if (f) show_line(*r, f);
      return TRACE_HANDLED;
    case -83:  // BP: the stop mark of the caret line (a dfn's lines take none)
      if (f && is_dfn(f)) beep();
      if (f && !is_dfn(f)) {
        size_t line = static_cast<size_t>(r->buf.caret_line());
        if (line < r->buf.line_count()) set_marks(*r, W(f, FF_FUNCTION), line, r->buf.flags(line) ^ 1);
      }
      return TRACE_HANDLED;
    case -88:  // CB: every mark cleared
      if (f && !is_dfn(f))
        for (size_t i = 0; i < r->buf.line_count(); ++i) set_marks(*r, W(f, FF_FUNCTION), i, 0);
      return TRACE_HANDLED;
    case -43:  // ED
      return trace_to_edit(number) ? TRACE_OPENED : TRACE_HANDLED;
    case IC_EP: case IC_QT: case -84: {
      if (!f) {
        beep();
        edit_close(number);
        return TRACE_HANDLED;
      }
      if (code == IC_EP) {
        // Only the window of the most recent frame that has one.
        for (Ref g = si_top(); is_pocket_ref(g) && !si_is_floor(g); g = frame_link(g)) {
          if (!is_fn_frame(g) || !trace_word(g)) continue;
          if (g != f) {
            beep();
            return TRACE_HANDLED;
          }
          break;
        }
      }
      // The SI is cut back below this window's frame.
      while (frame_of_window(number)) si_pop_any();
      // What the cut frame's line left (its pending calls, the line that
      // called it) goes too, down to an earlier suspension or the bottom.
      while (is_pocket_ref(si_top()) && !si_is_floor(si_top()) &&
             !(is_fn_frame(si_top()) && call_suspended(si_top())))
        si_pop_any();
      trace_close_stale();
      return TRACE_HANDLED;
    }
    default:
      if (caret_key(code)) edit_key(number, code);
      return TRACE_HANDLED;
  }
}

}  // namespace tv::editor
