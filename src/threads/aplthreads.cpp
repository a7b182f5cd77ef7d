// The APL thread table, the switch between threads and the scheduler.
#include "threads/aplthreads.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "engine/engine.h"
#include "base/error.h"
#include "engine/localise.h"
#include "engine/nested.h"
#include "engine/slice.h"
#include "engine/ns.h"
#include "engine/state.h"
#include "base/config.h"
#include "base/syserror.h"
#include "platform/eventloop.h"
#include "platform/fiber.h"
#include "platform/utf16.h"
#include "base/output.h"
#include "threads/future.h"
#include "threads/tstate.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"

namespace tv {

void (*g_thread_interrupt_hook)() = nullptr;


std::vector<AplThread*> g_threads;
AplThread* g_cur = nullptr;
uint64_t g_hold_epoch = 1;

namespace {

int32_t g_next_tid = 1;
// The threads by number; the free places of the record table.
std::unordered_map<int32_t, AplThread*> g_by_tid;
std::vector<uint32_t> g_free_slots;
// A thread that ended: its machine stack is freed by the next one to run.
AplThread* g_zombie = nullptr;
// Threads dropped with a workspace while their worker ran a job that never
// ended: kept, as the job may still use their machine stacks (the list too
// outlives the process's static objects, the workers with it).
std::vector<AplThread*>& g_abandoned = *new std::vector<AplThread*>;
bool g_wake_posted = false;
// The running thread has just started and not yet passed a poll: its first
// poll does not give way (with TIMESLICE=0 it would before doing anything).
bool g_just_started = false;
bool g_leave_asked = false;
int g_leave_code = 0;

constexpr size_t kStackBytes = 1u << 20;

void on_wake_post(void*) noexcept { g_wake_posted = false; }

void on_timer(void* ctx) noexcept {
  auto* t = static_cast<AplThread*>(ctx);
  t->timer = 0;
  t->timed_out = true;
  t->woken = true;
  if (t->state != TS_RUNNING) t->state = TS_READY;
}

Ref take_field(Ref rec, uint32_t w) {
  Ref v = W(rec, w);
  W(rec, w) = 0;
  return v;
}

// ---- parking a thread's state ------------------------------------------------------

// The local-root chain of the running thread goes onto the parked chain.
void locals_park(AplThread* t) {
  t->loc_head = g_local_head;
  t->loc_bottom = 0;
  if (!g_local_head) return;
  Ref r = g_local_head;
  while (W(r, 4)) r = W(r, 4);
  t->loc_bottom = r;
  W(r, 4) = g_parked_locals;
  g_parked_locals = t->loc_head;
  g_local_head = 0;
}

void locals_unpark(AplThread* t) {
  g_local_head = t->loc_head;
  if (!t->loc_head) return;
  Ref after = W(t->loc_bottom, 4);
  if (g_parked_locals == t->loc_head) {
    g_parked_locals = after;
  } else {
    for (Ref r = g_parked_locals; r; r = W(r, 4))
      if (W(r, 4) == t->loc_head) {
        W(r, 4) = after;
        break;
      }
  }
  W(t->loc_bottom, 4) = 0;
  t->loc_head = t->loc_bottom = 0;
}

// Everything of the running thread but its run barrier's contents leaves
// the system block (the barrier was pushed by engine_state_save).
void park(AplThread* t) {
  si_swap_locals(0);
  Ref rec = thread_rec(t->tid);
  W(rec, R_SI) = si_top();
  si_top() = 0;
  Ref ns = ns_current();
  pocket_ref(ns);
  W(rec, R_NS) = ns;
  W(rec, R_THIS) = sysw(SW_THIS);
  sysw(SW_THIS) = 0;
  locals_park(t);
  t->root_top = g_rootstack_top;
  t->root_end = g_rootstack_end;
  t->regs = g_eng;
}

// The space and ⎕THIS saved in the record become current.
void space_unpark(Ref rec) {
  Ref ns = W(rec, R_NS);
  if (ns) {
    ns_switch(ns);
    rec = thread_rec(g_cur->tid);
    pocket_release(take_field(rec, R_NS));
  }
  rec = thread_rec(g_cur->tid);
  Ref th = take_field(rec, R_THIS);
  if (sysw(SW_THIS)) release_word(SYSBLOCK + 4 * SW_THIS);
  sysw(SW_THIS) = th;
}

void unpark(AplThread* t) {
  g_rootstack_top = t->root_top;
  g_rootstack_end = t->root_end;
  locals_unpark(t);
  g_eng = t->regs;
  Ref rec = thread_rec(t->tid);
  si_top() = take_field(rec, R_SI);
  space_unpark(rec);
  si_swap_locals(1);
}

void zombie_free() {
  if (!g_zombie) return;
  platform::fiber_free(g_zombie->fiber);
  delete g_zombie;
  g_zombie = nullptr;
}

// The next thread to run after `from` (others first, in table order after
// it; `from` itself last), or null.
// `at`, when known, is from's place (or the place before the one it left).
AplThread* pick_ready(AplThread* from, size_t at = SIZE_MAX) {
  const size_t n = g_threads.size();
  if (at >= n) {
    auto it = std::find(g_threads.begin(), g_threads.end(), from);
    at = it == g_threads.end() ? 0 : static_cast<size_t>(it - g_threads.begin());
  }
  for (size_t k = 1; k <= n; ++k) {
    AplThread* t = g_threads[(at + k) % n];
    if (t->flags & TF_PAUSED) continue;
    if (t->state == TS_READY) return t;
    if (t->state == TS_PENDING && t != from) return t;
    if (t->state == TS_WAIT_HOLD && t->hold_epoch != g_hold_epoch) return t;
  }
  return nullptr;
}

// Interrupts while every thread waits go to thread 0.
void interrupt_to_root() {
  if (g_thread_interrupt_hook) g_thread_interrupt_hook();
  AplThread* z = g_threads.empty() ? nullptr : g_threads[0];
  if (!z) return;
  z->interrupted = true;
  z->woken = true;
  if (z->state != TS_RUNNING) z->state = TS_READY;
}

void thread_entry(void* arg);

void slice_rearm();

void continue_with(AplThread* from, AplThread* to) {
  thread_interrupts_leave(from);
  g_just_started = false;
  g_cur = to;
  slice_rearm();  // the slice of the thread switched to starts
  if (to->state == TS_PENDING)
    if (AplThread* p = thread_find(to->parent)) --p->unstarted;
  to->state = TS_RUNNING;
  platform::fiber_switch(from->fiber, to->fiber);
}

// The running thread t (alive) lets `to` run; returns when t runs again.
void switch_to(AplThread* t, AplThread* to) {
  RunContext rc;
  engine_state_save(rc);
  park(t);
  continue_with(t, to);
  zombie_free();
  thread_interrupts_enter(t);
  unpark(t);
  engine_state_restore(rc);
  if (g_leave_asked && t->tid == 0) {
    g_leave_asked = false;
    g_eng.leave_code = g_leave_code;
    throw EngineExit{g_leave_code};
  }
}

// A new thread's first state: an empty SI, clean registers, its root stack.
void begin_fresh(AplThread* t) {
  EngineRegs fresh = g_eng;
  std::memset(fresh.flags, 0, sizeof fresh.flags);
  fresh.fnresult = 0;
  fresh.in_engine = 0;
  fresh.depth = 0;
  fresh.pendfn_pos = fresh.curfn_pos = fresh.error_pos = fresh.token_start = 0;
  fresh.tail_position = fresh.result_shy = fresh.error_step = false;
  fresh.error_hook = nullptr;
  fresh.space_hold = 0;
  fresh.qq_prompt.clear();
  fresh.run = nullptr;
  fresh.local_mark = 0;
  fresh.leave_code = 0;
  fresh.signal_frames = 0;
  fresh.op_stage = fresh.op_code = 0;
  fresh.monitor_open = 0;
  fresh.item_call = false;
  fresh.item_outer_hook = nullptr;
  fresh.item_value_type = 0;
  fresh.item_value = 0;
  g_eng = fresh;
  g_rootstack_top = t->piece;
  g_rootstack_end = t->piece + THREAD_ROOTSTACK_BYTES;
  g_local_head = 0;
  si_top() = 0;
  space_unpark(thread_rec(t->tid));
}

// Rounds of the loop until some thread may run (the caller waits or ends).
AplThread* wait_for_ready(AplThread* from, size_t at) {
  for (;;) {
    requests_service();
    if (AplThread* n = pick_ready(from, at)) return n;
    if (loop::wait(loop::kNever) == loop::Wait::interrupt) interrupt_to_root();
  }
}

// What a thread's function gave: into the ⎕TSYNC results that wait for it,
// else shown in the session.
void deliver(AplThread* t, Ref value, bool show) {
  bool any = false;
  for (auto [wtid, pos] : t->sync_waiters) {
    AplThread* w = thread_find(wtid);
    Ref wrec = w ? thread_rec(wtid) : 0;
    Ref sync = wrec ? W(wrec, R_SYNC) : 0;
    if (!sync || pos >= w->sync_filled.size()) continue;
    any = true;
    Ref item = pocket_data(sync) + 4 * pos;
    pocket_ref(value);
    release_word(item);
    W(item, 0) = value;
    w->sync_filled[pos] = true;
  }
  if (any || !show || !g_services.show_value) return;
  pocket_ref(value);
  slot_set(sys_slot(SLOT_RIGHT), value);
  g_services.show_value();
  slot_release(sys_slot(SLOT_RIGHT));
}

// The ⎕TSYNCs waiting for t wait no longer (t has ended, or parks to serve
// requests with its function's value delivered).
void sync_waiters_release(AplThread* t) {
  for (auto [wtid, pos] : t->sync_waiters) {
    (void)pos;
    if (AplThread* w = thread_find(wtid))
      if (--w->sync_count <= 0) thread_wake(w);
  }
  t->sync_waiters.clear();
}

// What others see of t goes: the future it was to fill fails, its waiters
// are told, its children become its parent's.
void leave_view(AplThread* t) {
  if (Ref fut = W(thread_rec(t->tid), R_FUTURE)) future_fail(fut, 0);
  sync_waiters_release(t);
  AplThread* up = thread_find(t->parent);
  if (t->children > 0)
    for (AplThread* c : g_threads)
      if (c->parent == t->tid) c->parent = t->parent;
  if (up) {
    up->children += t->children - 1;
    up->unstarted += t->unstarted - (t->state == TS_PENDING ? 1 : 0);
  }
  t->children = t->unstarted = 0;
}

size_t remove_thread(AplThread* t) {
  if (!t->hidden) leave_view(t);
  // Out of the table; the record's fields go with it.
  Ref table = sysw(SW_THREADS);
  if (is_pocket_ref(table) && t->slot < pocket_count(table)) {
    Ref r = W(pocket_data(table), t->slot);
    W(pocket_data(table), t->slot) = 0;
    g_free_slots.push_back(t->slot);
    if (is_pocket_ref(r)) pocket_release(r);
  }
  g_by_tid.erase(t->tid);
  size_t place = 0;
  if (auto it = std::find(g_threads.begin(), g_threads.end(), t); it != g_threads.end()) {
    place = static_cast<size_t>(it - g_threads.begin());
    g_threads.erase(it);
  }
  g_slice_armed = g_threads.size() > 1;
  rootstack_piece_give(t->piece);
  t->piece = 0;
  thread_worker_stop(t);
  ++g_hold_epoch;  // what it held is let go
  if (g_threads.size() <= 1) slice_rearm();
  if ((t->flags & TF_SELECTED) && !g_threads.empty()) {
    // The session goes to a thread waiting at its prompt, else to thread 0.
    AplThread* to = g_threads[0];
    for (AplThread* c : g_threads)
      if (c->state == TS_PROMPT) {
        to = c;
        break;
      }
    thread_select(to);
  }
  return place;
}

[[noreturn]] void thread_exit(AplThread* t) {
  const size_t place = remove_thread(t);
  g_zombie = t;
  // The search starts at the thread after it.
  AplThread* next = wait_for_ready(t, place > 0 ? place - 1 : g_threads.size() - 1);
  continue_with(t, next);
  syserror(806);
}

// )OFF in a thread: thread 0 leaves when it runs again.
void leave_from(AplThread* t) {
  if (t->killed) return;
  g_leave_asked = true;
  g_leave_code = g_eng.leave_code;
  thread_wake(g_threads[0]);
}

// What a thread does outside the runs of its function (its value handed on,
// its error kept in its future, its result shown) takes no interrupt: one
// that comes meanwhile (Ctrl-C meant for the busy thread 0, say) stays
// pending for the engine, which signals it where APL code runs. Taken here,
// it would fail a step no handler stands above, and be lost.
struct InterruptsHeld {
  int saved = g_interrupt_pending;
  InterruptsHeld() { g_interrupt_pending = 0; }
  ~InterruptsHeld() { g_interrupt_pending = saved | g_interrupt_pending; }
};

// Runs the thread's function once; what it gave goes to its future, to the
// ⎕TSYNCs waiting for it, or to the session.
void run_function(AplThread* t) {
  LocalRoots r(4);
  Ref rec = thread_rec(t->tid);
  r.set(0, take_field(rec, R_FN));
  r.set(1, take_field(rec, R_LEFT));
  r.set(2, take_field(rec, R_RIGHT));
  // A thread whose result no future waits for suspends on an error at the
  // session, as the session's own lines do.
  const bool may_suspend = !W(thread_rec(t->tid), R_FUTURE) && !(t->flags & TF_SERVE);
  bool shy = false;
  int status = apl_run_fn(r.slot(0), r.get(1) ? r.slot(1) : 0, r.slot(2), r.slot(3), may_suspend, &shy);
  InterruptsHeld held;
  Ref fut = W(thread_rec(t->tid), R_FUTURE);
  if (status == 0 && !t->killed) {
    if (fut) future_set(fut, r.get(3));
    if (Ref v = r.get(3)) deliver(t, v, !fut && !shy);  // a shy result is not shown
  } else if (status != 0 && status != RUN_LEAVE && !t->killed && fut) {
    // The error is the future's: whoever reads it sees it.
    future_fail(fut, status);
  } else if (status != 0 && status != RUN_LEAVE && !t->killed && !t->prompted && g_services.report_error) {
    // Nothing waits to catch it: the thread's error is shown, and it ends.
    g_services.report_error(status, false);
  } else if (status == RUN_LEAVE) {
    leave_from(t);
  }
}

void thread_entry(void* arg) {
  auto* t = static_cast<AplThread*>(arg);
  zombie_free();
  begin_fresh(t);
  g_just_started = true;
  thread_interrupts_enter(t);
  // The fiber's first frame: nothing above it can take an error, so one
  // signalled outside the runs of the thread's function (an interrupt while
  // its result is shown or its future is failed) ends the thread here
  // instead of the process.
  try {
    for (;;) {
      if (t->request) {
        if (request_run(t) == RUN_LEAVE) leave_from(t);
      } else
        run_function(t);
      if (t->killed || !(t->flags & TF_SERVE)) break;
      // Parked, it never ends by itself: whoever waits for it in ⎕TSYNC
      // has what its run gave.
      sync_waiters_release(t);
      // A serving thread waits for its next request; only a request or its
      // end (2502⌶, ⎕TKILL, a workspace replaced) wakes it.
      try {
        while (!t->request && !t->killed) thread_block(TS_AWAIT_REQUEST, loop::kNever);
      } catch (const EngineExit&) {
        break;
      }
      if (t->killed) break;
    }
  } catch (const AplError&) {
  }
  thread_exit(t);
}

}  // namespace

// ---- the table ---------------------------------------------------------------------

AplThread* thread_find_any(int32_t tid) {
  auto it = g_by_tid.find(tid);
  return it == g_by_tid.end() ? nullptr : it->second;
}

AplThread* thread_find(int32_t tid) {
  AplThread* t = thread_find_any(tid);
  return t && !t->hidden ? t : nullptr;
}

void thread_hide() {
  AplThread* t = g_cur;
  if (!t || t->tid == 0 || t->hidden) return;
  leave_view(t);
  t->hidden = true;
  if (t->flags & TF_SELECTED) thread_select(g_threads[0]);
}

void thread_wait_woken(int state) {
  AplThread* t = g_cur;
  t->state = state;
  t->woken = false;
  for (;;) {
    if (t->woken) break;
    requests_service();
    if (t->woken) break;
    if (AplThread* n = pick_ready(t); n && n != t) {
      switch_to(t, n);
      continue;
    }
    if (loop::wait(loop::kNever) == loop::Wait::interrupt) interrupt_to_root();
  }
  t->state = TS_RUNNING;
}

Ref thread_rec_or_0(int32_t tid) {
  AplThread* t = thread_find_any(tid);
  Ref table = sysw(SW_THREADS);
  if (!t || !is_pocket_ref(table) || t->slot >= pocket_count(table)) return 0;
  return W(pocket_data(table), t->slot);
}

Ref thread_rec(int32_t tid) {
  Ref r = thread_rec_or_0(tid);
  if (!is_pocket_ref(r)) syserror(807);
  return r;
}

namespace {

// A free place in the record table, which grows (it may move) when full.
uint32_t slot_take() {
  if (!g_free_slots.empty()) {
    const uint32_t s = g_free_slots.back();
    g_free_slots.pop_back();
    return s;
  }
  Ref old = sysw(SW_THREADS);
  const uint32_t n = is_pocket_ref(old) ? pocket_count(old) : 0;
  const uint32_t grown = n ? 2 * n : 8;
  Ref nv = pocket_alloc(ET_NESTED, 1, grown);
  for (uint32_t i = 0; i < grown; ++i) W(pocket_data(nv), i) = 0;
  old = sysw(SW_THREADS);  // the allocation may have moved it
  for (uint32_t i = 0; i < n; ++i) {
    W(pocket_data(nv), i) = W(pocket_data(old), i);
    W(pocket_data(old), i) = 0;
  }
  sysw(SW_THREADS) = nv;
  if (is_pocket_ref(old)) pocket_release(old);
  for (uint32_t i = grown; i-- > n + 1;) g_free_slots.push_back(i);
  return n;
}

// A new record for t in the table.
Ref record_for(AplThread* t) {
  t->slot = slot_take();
  Ref rec = record_new(REC_THREAD, R_END - 5, R_REFS_END - 5);
  W(rec, R_TID) = static_cast<uint32_t>(t->tid);
  W(pocket_data(sysw(SW_THREADS)), t->slot) = rec;
  return rec;
}

}  // namespace

void threads_ensure() {
  if (!g_threads.empty() && is_pocket_ref(sysw(SW_THREADS))) return;
  if (g_threads.empty()) {
    auto* z = new AplThread;
    z->tid = 0;
    z->state = TS_RUNNING;
    z->flags = TF_SELECTED;
    z->fiber = platform::fiber_main();
    g_threads.push_back(z);
    g_by_tid[0] = z;
    g_cur = z;
    if (sysw(SW_THREADS)) release_word(SYSBLOCK + 4 * SW_THREADS);
  }
  g_free_slots.clear();
  record_for(g_threads[0]);
}

int32_t thread_current_tid() { return g_cur ? g_cur->tid : 0; }

std::vector<int32_t> thread_tids() {
  std::vector<int32_t> v;
  for (AplThread* t : g_threads)
    if (!t->hidden) v.push_back(t->tid);
  if (v.empty()) v.push_back(0);
  return v;
}

bool threads_others() { return g_threads.size() > 1; }

void thread_wake(AplThread* t) {
  t->woken = true;
  if (t->state != TS_RUNNING && t->state != TS_PENDING) t->state = TS_READY;
  if (!g_wake_posted && loop::post(on_wake_post, nullptr)) g_wake_posted = true;
}

void thread_block(int state, int64_t deadline) {
  AplThread* t = g_cur;
  if (state != TS_PROMPT && (t->flags & TF_SELECTED))
    for (AplThread* c : g_threads)
      if (c != t && c->state == TS_PROMPT) {
        // The session's thread waits: a thread at its prompt takes the session.
        thread_select(c);
        break;
      }
  t->state = state;
  t->woken = t->timed_out = false;
  if (deadline != loop::kNever) t->timer = loop::timer_at(deadline, on_timer, t);
  for (;;) {
    if (t->woken || t->killed || t->interrupted) break;
    if (state == TS_WAIT_HOLD && t->hold_epoch != g_hold_epoch) break;
    requests_service();
    if (t->woken || t->killed) break;
    if (AplThread* n = pick_ready(t); n && n != t) {
      switch_to(t, n);
      continue;
    }
    if (loop::wait(loop::kNever) == loop::Wait::interrupt) interrupt_to_root();
  }
  if (t->timer) {
    loop::timer_cancel(t->timer);
    t->timer = 0;
  }
  t->state = TS_RUNNING;
  if (t->killed) throw EngineExit{0};
  if (t->interrupted) {
    t->interrupted = false;
    if (t->tid == 0) {
      g_interrupt_pending = 0;
      TV_SIGNAL(EN_INTERRUPT, 0, "threads", 1);
    }
  }
}

void threads_reap(const std::vector<int32_t>& tids) {
  AplThread* me = g_cur;
  for (int32_t tid : tids) {
    AplThread* t = thread_find(tid);
    if (!t || t == me || t->tid == 0) continue;
    t->killed = true;
    if (t->state == TS_PENDING) {
      remove_thread(t);
      platform::fiber_free(t->fiber);
      delete t;
      continue;
    }
    t->woken = true;
    t->state = TS_READY;
  }
  // Each one unwinds on its own stack; this thread runs again after.
  for (;;) {
    AplThread* victim = nullptr;
    for (AplThread* t : g_threads)
      if (t->killed && t != me && !t->hidden) victim = t;
    if (!victim) break;
    me->state = TS_READY;
    me->woken = true;
    switch_to(me, victim);
    me->state = TS_RUNNING;
  }
}

// The workspace was replaced: the other threads' states lay in the old one.
// Their machine stacks are dropped without unwinding (what their frames
// held is gone with that workspace); the new one's thread words are let go.
void threads_abandon() {
  g_parked_locals = 0;
  std::vector<AplThread*> keep;
  for (AplThread* t : g_threads) {
    if (t == g_cur) {
      keep.push_back(t);
      continue;
    }
    if (t->timer) loop::timer_cancel(t->timer);
    request_abandon(t);
    rootstack_piece_give(t->piece);
    t->piece = 0;
    // A job still running uses the thread's machine stack: the worker goes
    // on alone and the stack is kept (the thread never runs again).
    if (thread_worker_leave(t)) {
      g_abandoned.push_back(t);
      continue;
    }
    thread_worker_stop(t);
    platform::fiber_free(t->fiber);
    delete t;
  }
  g_threads = keep;
  g_by_tid.clear();
  for (AplThread* t : g_threads) {
    g_by_tid[t->tid] = t;
    t->children = t->unstarted = 0;
  }
  slice_rearm();
  if (g_cur) thread_select(g_cur);
  for (AplThread* t : g_threads) {
    t->sync_waiters.clear();
    t->sync_count = 0;
    t->tget_waiting = t->tget_done = false;
  }
  for (uint32_t w : {SW_THREADS, SW_TPOOL})
    if (sysw(w)) release_word(SYSBLOCK + 4 * w);
  ++g_hold_epoch;
}

void threads_end_others() {
  if (g_threads.size() <= 1 || !g_cur) return;
  std::vector<int32_t> all;
  for (AplThread* t : g_threads)
    if (t != g_cur && t->tid != 0) all.push_back(t->tid);
  threads_reap(all);
}

void threads_keep_waiting() {
  for (AplThread* t : g_threads)
    if (t->hidden && std::find(g_abandoned.begin(), g_abandoned.end(), t) == g_abandoned.end())
      g_abandoned.push_back(t);
}

// ---- spawning -------------------------------------------------------------------------

Ref thread_function_named(Ref ns, const std::u32string& name) {
  return symbol_function(name.empty() ? 0 : ns_symbol(ns, utf16_of(name), false));
}

AplThread* thread_make(Ref fn, Ref left, Ref right) {
  LocalRoots h(3);
  for (Ref v : {fn, left, right}) pocket_ref(v);
  h.set(0, fn);
  h.set(1, left);
  h.set(2, right);
  threads_ensure();  // may allocate: the arguments are held first
  if (g_next_tid == INT32_MAX) TV_SIGNAL(EN_LIMIT, 0, "threads", 3);
  // Its root stack and machine stack now: where none is left the creator
  // is told.
  const Ref piece = rootstack_piece_take();
  if (!piece) TV_SIGNAL(EN_WS_FULL, 0, "threads", 4);
  auto* t = new AplThread;
  t->tid = g_next_tid;
  t->piece = piece;
  t->fiber = platform::fiber_new(thread_entry, t, kStackBytes);
  Ref rec = 0;
  try {
    if (!t->fiber) TV_SIGNAL(EN_WS_FULL, 0, "threads", 5);
    rec = record_for(t);
  } catch (...) {
    rootstack_piece_give(piece);
    platform::fiber_free(t->fiber);
    delete t;
    throw;
  }
  ++g_next_tid;
  W(rec, R_FN) = h.take(0);
  W(rec, R_LEFT) = h.take(1);
  W(rec, R_RIGHT) = h.take(2);
  Ref ns = ns_current();
  pocket_ref(ns);
  W(rec, R_NS) = ns;
  pocket_ref(sysw(SW_THIS));
  W(rec, R_THIS) = sysw(SW_THIS);
  t->parent = g_cur->tid;
  ++g_cur->children;
  ++g_cur->unstarted;
  t->state = TS_PENDING;
  g_by_tid[t->tid] = t;
  if (g_cur->flags & TF_CHILDREN_NO_INTERRUPTS) t->flags |= TF_NO_INTERRUPTS;
  g_threads.push_back(t);
  g_slice_armed = 1;
  if (!g_wake_posted && loop::post(on_wake_post, nullptr)) g_wake_posted = true;
  return t;
}

int thread_spawn_step() {
  Ref cf = curfn();
  Ref op = is_pocket_ref(cf) ? W(cf, 3) : 0;
  if (!op || (is_pocket_ref(op) && kind_is_array(pocket_kind(op)))) TV_SIGNAL(EN_SYNTAX, 0, "threads", 2);
  AplThread* t = thread_make(op, slot_pocket(sys_slot(SLOT_LEFT)), slot_pocket(sys_slot(SLOT_RIGHT)));
  slot_set(sys_slot(SLOT_RESULT), scalar_int(t->tid));
  return 0;
}

// Ctrl-C is not taken while a thread with TF_NO_INTERRUPTS runs: the
// interpreter's gate is closed for it and opened again when it is left.
void thread_interrupts_enter(AplThread* t) {
  if (!(t->flags & TF_NO_INTERRUPTS)) return;
  t->saved_interrupts = g_interrupts_enabled;
  g_interrupts_enabled = 0;
}

void thread_interrupts_leave(AplThread* t) {
  if (t->flags & TF_NO_INTERRUPTS) g_interrupts_enabled = t->saved_interrupts;
}

// ---- ⎕DL with other threads -------------------------------------------------------------

bool thread_delay(int64_t deadline_ns, double& waited) {
  if (!threads_others()) return false;
  const int64_t start = loop::now_ns();
  thread_block(TS_WAIT_DELAY, deadline_ns);
  waited = static_cast<double>(loop::now_ns() - start) / 1e9;
  return true;
}

// ---- the session's thread ---------------------------------------------------------------

AplThread* thread_selected() {
  for (AplThread* t : g_threads)
    if (t->flags & TF_SELECTED) return t;
  return nullptr;
}

void thread_select(AplThread* t) {
  for (AplThread* c : g_threads) c->flags &= ~TF_SELECTED;
  t->flags = (t->flags & ~TF_PAUSED) | TF_SELECTED;
  if (t->state == TS_PROMPT) thread_wake(t);
}

namespace {

// Whether t waits for something other than the session's input.
bool waits_elsewhere(const AplThread* t) {
  return t->state != TS_RUNNING && t->state != TS_READY && t->state != TS_PROMPT && t->state != TS_PENDING;
}

// The session's prompt for the running thread: it reads only for the
// selected thread; another waits at its prompt until the session is
// switched to it, or takes the session when the selected thread waits for
// something else.
void session_prompt_hook() {
  AplThread* me = g_cur;
  if (!me || g_threads.size() <= 1) return;
  if (me->tid != 0) me->prompted = true;
  for (;;) {
    if (me->restart) {
      // Resumed without the session (DebugRestartThreads).
      me->restart = false;
      session_queue_line(U"→⎕LC");
      return;
    }
    if (me->flags & TF_SELECTED) return;
    AplThread* sel = thread_selected();
    if (!sel || waits_elsewhere(sel)) {
      thread_select(me);
      return;
    }
    thread_block(TS_PROMPT, loop::kNever);
  }
}

}  // namespace

namespace {

// A thread that was made ready while paused runs from the session's next wait.
void threads_unpause_one(AplThread* t) {
  if (!(t->flags & TF_PAUSED)) return;
  t->flags &= ~TF_PAUSED;
  if (!g_wake_posted && loop::post(on_wake_post, nullptr)) g_wake_posted = true;
}

}  // namespace

int32_t thread_session_switch(int32_t tid) {
  threads_ensure();
  AplThread* me = g_cur;
  if (tid == me->tid) return me->tid;
  AplThread* t = thread_find(tid);
  if (!t || t->state != TS_PROMPT) return -1;
  thread_select(t);
  return me->tid;
}

int32_t thread_session_tid() {
  AplThread* t = thread_selected();
  return t ? t->tid : 0;
}

bool thread_session_here() { return !g_cur || g_threads.size() <= 1 || (g_cur->flags & TF_SELECTED); }

bool thread_suspended(int32_t tid) {
  AplThread* t = thread_find(tid);
  return t && t->state == TS_PROMPT;
}

void threads_restart_suspended() {
  for (AplThread* t : g_threads)
    if (t->state == TS_PROMPT && !(t->flags & TF_SELECTED)) {
      t->restart = true;
      thread_wake(t);
    }
}

void thread_pause(int32_t tid, bool on) {
  AplThread* t = thread_find(tid);
  if (!t) return;
  if (on && !(t->flags & TF_SELECTED))
    t->flags |= TF_PAUSED;
  else if (!on)
    threads_unpause_one(t);
}

void threads_unpause() {
  for (AplThread* t : g_threads) threads_unpause_one(t);
}

void thread_end_current() {
  AplThread* me = g_cur;
  me->killed = true;
  throw EngineExit{0};
}

[[gnu::cold]] void threads_session_install() { loop::set_hook(loop::HOOK_SESSION_PROMPT, session_prompt_hook); }

// ---- time slices ---------------------------------------------------------------------

namespace {

// TIMESLICE in milliseconds (read at the first need; 0: every poll may
// switch).
uint32_t g_slice_ms = UINT32_MAX;
// The loop timer that arms the engine's poll when the running thread's
// slice is over (0: none).
uint64_t g_slice_timer = 0;
// When the running thread's slice is over (the loop's clock). A switch only
// moves it: the timer, set for an earlier slice, is set again for the rest
// when it fires early (no timer call at every switch).
int64_t g_slice_end = 0;
int64_t g_slice_timer_at = 0;  // when that timer fires
uint64_t g_slice_switches = 0;

void slice_timer_set(int64_t at);

void on_slice_timer(void*) noexcept {
  g_slice_timer = 0;
  if (g_threads.size() <= 1) return;
  if (loop::now_ns() < g_slice_end) {
    slice_timer_set(g_slice_end);
    return;
  }
  g_slice_armed = 1;
}

void slice_timer_set(int64_t at) {
  g_slice_timer = loop::timer_at(at, on_slice_timer, nullptr);
  g_slice_timer_at = at;
}

uint32_t slice_ms() {
  if (g_slice_ms == UINT32_MAX) {
    const int v = config_int("TIMESLICE", 200);
    g_slice_ms = v < 0 ? 200 : static_cast<uint32_t>(v);
  }
  return g_slice_ms;
}

// A thread the running one spawned that has not started yet.
bool spawned_by(const AplThread* t, const AplThread* me) {
  return me && t != me && t->state == TS_PENDING && t->parent == me->tid;
}

// A slice starts: the poll is armed at once when the running thread has
// spawned a thread not yet started or with TIMESLICE=0, else when the
// slice's timer fires; with one thread never. (Threads spawned by another
// wait for their turn: a thread just started does not give way to its
// siblings at its first poll.)
void slice_rearm() {
  g_slice_armed = 0;
  const size_t n = g_threads.size();
  if (n <= 1) {
    if (g_slice_timer) loop::timer_cancel(g_slice_timer);
    g_slice_timer = 0;
    return;
  }
  const uint32_t ms = slice_ms();
  bool pending = ms == 0;
  pending |= g_cur && g_cur->unstarted > 0;
  if (pending) {
    g_slice_armed = 1;
    return;
  }
  const int64_t now = loop::now_ns();
  g_slice_end = now + static_cast<int64_t>(ms) * 1000000 / static_cast<int64_t>(n);
  // A timer past its time was lost with the loop's (shut down meanwhile).
  if (!g_slice_timer || g_slice_timer_at < now) slice_timer_set(g_slice_end);
}

// Whether the running thread may be switched out at a poll: its native
// frames are its own run's (no nested run of a callback, constructor or
// native caller above it, no foreign call open), and no interrupt waits to
// be taken by it.
bool slice_allowed(const AplThread* me) {
  if (g_eng.foreign_calls > 0) return false;
  const int32_t tid = me ? me->tid : 0;  // no table yet: thread 0 runs
  if (tid == 0 ? g_eng.run != nullptr : (!g_eng.run || g_eng.run->outer)) return false;
  return !(g_interrupt_pending && g_interrupts_enabled);
}

// Requests of other OS threads (a .NET thread calling APL) are handed to
// their serving thread at the poll as at any wait, so that a long
// computation does not hold them off: the posted record armed the poll. The
// serving thread, ready now, runs at once when it was just made and else at
// its turn. Only thread 0 at its own level serves here: any other thread may
// run a request under the frames of the library that made it (which must
// not meet a second request on the same system thread), and waits for its
// turn. True when requests wait and the running thread may give way.
bool slice_serves_requests(bool switch_now) {
  AplThread* me = g_cur;
  if (me && (me->tid != 0 || me->state != TS_RUNNING)) return false;
  if (!slice_allowed(me) || !requests_queued()) return false;
  if (switch_now) requests_service();
  return true;
}

// The engine's poll (engine/slice.h): a thread just spawned runs before its
// creator goes on; otherwise the running thread keeps the interpreter for
// TIMESLICE divided by the number of threads, then the next thread ready runs.
bool slice_hook(bool switch_now) {
  if (slice_serves_requests(switch_now) && !switch_now) return true;
  AplThread* me = g_cur;
  if (!me || g_threads.size() <= 1) {
    g_slice_armed = 0;
    return false;
  }
  if (me->state != TS_RUNNING || !slice_allowed(me)) return false;
  AplThread* next = nullptr;
  if (me->unstarted > 0)
    for (AplThread* t : g_threads)
      if (spawned_by(t, me) && !(t->flags & TF_PAUSED)) {
        next = t;
        break;
      }
  if (!next && g_just_started) {
    // (A quick path asking only whether to give way passes the poll too: it
    // asks again at its next step.)
    g_just_started = false;
    return false;
  }
  if (!next) {
    if (switch_now) requests_service();
    next = pick_ready(me);
    if (!next || next == me) {
      // Nobody else may run: a new slice.
      slice_rearm();
      return false;
    }
  }
  if (!switch_now) return true;
  me->state = TS_READY;
  me->woken = true;
  ++g_slice_switches;
  switch_to(me, next);
  me->state = TS_RUNNING;
  if (me->killed) throw EngineExit{0};
  if (me->interrupted) {
    // Ctrl-C while every thread waited: thread 0 takes it at its next poll.
    me->interrupted = false;
    if (me->tid == 0) g_interrupt_pending = 1;
  }
  return true;
}

}  // namespace

[[gnu::cold]] void threads_slice_install() { g_slice_hook = slice_hook; }

// ---- the session's idle wait: waiting threads run ----------------------------------------

namespace {

void idle_run() {
  requests_service();
  if (g_threads.size() <= 1 || !g_cur) return;
  AplThread* me = g_cur;
  for (int turns = 0; turns < 2; ++turns) {
    AplThread* n = pick_ready(me);
    if (!n || n == me) return;
    me->state = TS_READY;
    me->woken = true;
    const uint64_t switches = g_slice_switches;
    switch_to(me, n);
    me->state = TS_RUNNING;
    // A thread's slice ended this turn: the session looks at its input
    // before the next (a busy thread would keep it waiting a slice more).
    if (g_slice_switches != switches) break;
  }
  // More to run: the session's next wait returns at once.
  if (AplThread* n = pick_ready(me); n && n != me)
    if (!g_wake_posted && loop::post(on_wake_post, nullptr)) g_wake_posted = true;
}

}  // namespace

void threads_idle_hook() { idle_run(); }

}  // namespace tv
