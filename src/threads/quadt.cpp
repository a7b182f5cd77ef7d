// The thread system functions: ⎕TID ⎕TNUMS ⎕TCNUMS ⎕TSYNC ⎕TKILL, the
// token pool (⎕TPUT ⎕TGET ⎕TREQ ⎕TPOOL), :Hold's names, )TID and )HOLDS.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/ctrl.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/events.h"
#include "engine/fnlines.h"
#include "engine/si.h"
#include "engine/state.h"
#include "platform/eventloop.h"
#include "sysfn/dispatch.h"
#include "sysfn/ibeam.h"
#include "sysfn/niladic.h"
#include "sysfn/values.h"
#include "sysfn/wsguard.h"
#include "threads/aplthreads.h"
#include "threads/future.h"
#include "threads/requests.h"
#include "threads/tstate.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

void threads_idle_hook();
void threads_slice_install();
void threads_session_install();

namespace {

constexpr int EN_DEADLOCK = 1008;

// The address of the result slot, to be handed to slot_set or slot_release, whereas right() and
// left() read what their slots hold at the time of the call. Call those two again after anything
// that may allocate, since a compaction can move pockets.
Ref sz() { return sys_slot(SLOT_RESULT); }
Ref right() { return slot_pocket(sys_slot(SLOT_RIGHT)); }
Ref left() { return slot_pocket(sys_slot(SLOT_LEFT)); }

// A nested array with every item empty (0): safe for a compaction before
// it is filled.
Ref nested_new(uint32_t rank, const uint32_t* shape, uint32_t n) {
  // For rank 0 both shape and n are ignored: a nested scalar has exactly one item.
  Ref p = rank ? array_alloc(ET_NESTED, rank, shape) : pocket_alloc(ET_NESTED, 0, 1);
  for (uint32_t i = 0; i < (rank ? n : 1); ++i) W(pocket_data(p), i) = 0;
  return p;
}

// A fresh vector whose one reference passes to the caller; an empty input gives an empty integer
// vector.
Ref int_vector(const std::vector<int32_t>& v) {
  Ref p = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(v.size()));
  std::copy(v.begin(), v.end(), pocket_data_as<int32_t>(p));
  return p;
}

// Integers of an argument: a simple numeric array (any rank when any_rank,
// else rank 0 or 1); integral floats only when floats_ok.
std::vector<int32_t> ints_of(Ref v, bool any_rank, bool floats_ok, const char* where) {
  // All refusals come before the result is built, so callers either get a full list or an error
  // with nothing changed.
  if (!is_array_value(v) || pocket_kind(v) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, where, 1);
  if (!any_rank && pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, where, 2);
  const uint32_t n = pocket_count(v);
  const uint32_t et = pocket_etype(v);
  const bool int_type = et == ET_BOOLEAN || et == ET_INT8 || et == ET_INT16 || et == ET_INT32;
  if (n && !int_type && !(floats_ok && (et == ET_FLOAT64 || et == ET_INT64))) TV_SIGNAL(EN_DOMAIN, 0, where, 3);
  // An empty character argument such as '' is refused, while an empty numeric one of whatever type
  // passes and gives an empty list.
  if (!n && is_char_etype(et)) TV_SIGNAL(EN_DOMAIN, 0, where, 3);
  std::vector<int32_t> out(n);
  for (uint32_t i = 0; i < n; ++i) {
    double d = 0;
    number_at(v, i, d);
    // The range test must precede the cast, as converting an out-of-range double to int32 is
    // undefined. 3.0 becomes 3 and 2.5 is refused; NaN fails the floor comparison, and an infinity
    // fails the range test.
    if (d != std::floor(d) || d < INT32_MIN || d > INT32_MAX) TV_SIGNAL(EN_DOMAIN, 0, where, 4);
    out[i] = static_cast<int32_t>(d);
  }
  return out;
}

// ---- ⎕TID ⎕TNUMS ⎕TCNUMS ----------------------------------------------------------------

Ref tid_value() { return scalar_int(thread_current_tid()); }
// The running thread first, then the others in the order they take turns
// after it.
Ref tnums_value() {
  // With the table 0 1 2 3 and thread 2 running, the rotation gives 2 3 0 1. If the running thread
  // is not in the list, the order stays as it is.
  std::vector<int32_t> v = thread_tids();
  if (auto it = std::find(v.begin(), v.end(), thread_current_tid()); it != v.end()) std::rotate(v.begin(), it, v.end());
  return int_vector(v);
}

int quadtcnums() {
  std::vector<int32_t> want = ints_of(right(), true, true, "quadtcnums"), out;
  // Walks the table rather than the argument, so a TID given twice does not list its children
  // twice, and the result is in table order. Only direct children count; thread 0 is left out
  // whatever its parent field holds.
  for (AplThread* t : g_threads)
    if (t->tid != 0 && std::find(want.begin(), want.end(), t->parent) != want.end()) out.push_back(t->tid);
  slot_set(sz(), int_vector(out));
  return 0;
}

// ---- ⎕TSYNC ---------------------------------------------------------------------------

// The threads that wait for `me` in ⎕TSYNC, directly or through others
// (marked by TID): syncing with any of them would wait for ever.
std::vector<int32_t> waiting_for(AplThread* me) {
  // A depth-first walk over sync_waiters, whose entries are pairs of the waiter's TID and its
  // position in that waiter's argument. If 3 waits for 2 and 2 waits for 1, the call for 1 finds 2
  // and then 3. The found list doubles as the visited set, so a thread reached by two paths is
  // expanded once and the walk must end.
  std::vector<int32_t> found;
  std::vector<AplThread*> todo{me};
  while (!todo.empty()) {
    AplThread* u = todo.back();
    todo.pop_back();
    for (auto [w, pos] : u->sync_waiters) {
      (void)pos;
      if (std::find(found.begin(), found.end(), w) != found.end()) continue;
      found.push_back(w);
      if (AplThread* wt = thread_find(w)) todo.push_back(wt);
    }
  }
  return found;
}

int quadtsync() {
  std::vector<int32_t> tids = ints_of(right(), true, true, "quadtsync");
  // Nothing to wait for: the call ends without a result rather than with an empty one.
  if (tids.empty()) {
    slot_release(sz());
    return 0;
  }
  threads_ensure();
  AplThread* me = g_cur;
  const std::vector<int32_t> waiters = waiting_for(me);
  // The whole argument is checked before any waiter is registered, so a deadlock error leaves the
  // other threads' lists untouched.
  for (int32_t tid : tids) {
    if (tid == me->tid) TV_SIGNAL(EN_DEADLOCK, 0, "quadtsync", 1);
    if (std::find(waiters.begin(), waiters.end(), tid) != waiters.end()) TV_SIGNAL(EN_DEADLOCK, 0, "quadtsync", 2);
    // A serving thread parks between requests and never ends by itself.
    if (AplThread* t = thread_find(tid); t && (t->flags & TF_SERVE)) TV_SIGNAL(EN_DEADLOCK, 0, "quadtsync", 3);
  }
  // Decides after the wait whether the single item itself is the result or the array of items.
  const bool scalar = pocket_rank(right()) == 0;
  {
    Ref v = right();
    LocalRoots h(1);
    h.set(0, nested_new(pocket_rank(v), pocket_shape(v), static_cast<uint32_t>(tids.size())));
    // Each item starts as a scalar 0, so the array is complete while this thread waits. The right
    // side of an assignment is evaluated first, so scalar_int allocates before h.get(0) is read
    // and a moved array is still found.
    for (uint32_t i = 0; i < tids.size(); ++i) W(pocket_data(h.get(0)), i) = scalar_int(0);
    Ref res = h.take(0);
    // From here the thread's record owns the array of results, so it stays referenced while other
    // threads run.
    Ref rec = thread_rec(me->tid);
    pocket_release(W(rec, R_SYNC));
    W(rec, R_SYNC) = res;
  }
  // One flag per position of the argument. A TID that names no live thread is not registered
  // below, so its flag stays false and the call ends without a result.
  me->sync_filled.assign(tids.size(), false);
  me->sync_count = 0;
  for (uint32_t i = 0; i < tids.size(); ++i)
    if (AplThread* t = thread_find(tids[i]); t && t != me) {
      // Registered per position, not per thread: for the argument 2 2, thread 2 gets two entries,
      // positions 0 and 1, and sync_count becomes 2.
      t->sync_waiters.emplace_back(me->tid, i);
      ++me->sync_count;
    }
  // Undoes the registration on every way out, also when thread_block throws. It searches the whole
  // table because the awaited threads may have gone by then; an entry left behind would point at a
  // wait that is over.
  struct Tidy {
    AplThread* me;
    ~Tidy() {
      for (AplThread* t : g_threads)
        std::erase_if(t->sync_waiters, [&](auto& w) { return w.first == me->tid; });
      me->sync_count = 0;
    }
  } tidy{me};
  while (me->sync_count > 0) thread_block(TS_WAIT_SYNC, loop::kNever);
  // The record is looked up again since other threads ran, and may have allocated, during the
  // wait. Its word is zeroed so that the reference moves to the result slot and is not released
  // twice.
  Ref rec = thread_rec(me->tid);
  Ref res = W(rec, R_SYNC);
  W(rec, R_SYNC) = 0;
  slot_set(sz(), res);
  // One unfilled position is enough to drop all results, including those that did arrive.
  if (std::find(me->sync_filled.begin(), me->sync_filled.end(), false) != me->sync_filled.end()) {
    slot_release(sz());  // a thread ended without a result
    return 0;
  }
  if (scalar) {
    // The item needs its own reference before slot_set replaces the array that holds it, or it
    // would be freed along with that array.
    Ref item = W(pocket_data(slot_pocket(sz())), 0);
    pocket_ref(item);
    slot_set(sz(), item);
  } else {
    nested_to_simple(sz());
  }
  return 0;
}

// ---- ⎕TKILL ---------------------------------------------------------------------------

int quadtkill_both(bool dyadic) {
  // Descendants are included unless the left argument is 0. The left argument may have any rank,
  // but exactly one element, 0 or 1.
  bool tree = true;
  if (dyadic) {
    Ref l = left();
    if (!is_array_value(l) || pocket_kind(l) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "quadtkill", 1);
    if (pocket_count(l) != 1) TV_SIGNAL(EN_LENGTH, 0, "quadtkill", 2);
    double d = 0;
    if (!number_at(l, 0, d) || (d != 0 && d != 1)) TV_SIGNAL(EN_DOMAIN, 0, "quadtkill", 3);
    tree = d == 1;
  }
  std::vector<int32_t> want = ints_of(right(), true, true, "quadtkill");
  threads_ensure();
  // Only TIDs found in the table are marked, so naming a thread that has ended does not reach the
  // children it left.
  std::vector<int32_t> marked;
  for (AplThread* t : g_threads)
    if (std::find(want.begin(), want.end(), t->tid) != want.end()) marked.push_back(t->tid);
  // Repeats until a pass adds nothing, since a child may stand before its parent in the table.
  // With 2 a child of 1 and 3 a child of 2, marking 1 brings in 2 and then 3, in one pass or
  // several depending on table order.
  if (tree)
    for (bool grew = true; grew;) {
      grew = false;
      for (AplThread* t : g_threads)
        if (std::find(marked.begin(), marked.end(), t->tid) == marked.end() &&
            std::find(marked.begin(), marked.end(), t->parent) != marked.end()) {
          marked.push_back(t->tid);
          grew = true;
        }
    }
  // Thread 0 can be marked, which brings in its descendants, but it is never put on the list to be
  // ended.
  std::vector<int32_t> shown;
  for (AplThread* t : g_threads)
    if (t->tid != 0 && std::find(marked.begin(), marked.end(), t->tid) != marked.end()) shown.push_back(t->tid);
  const bool self = g_cur->tid != 0 && std::find(marked.begin(), marked.end(), g_cur->tid) != marked.end();
  threads_reap(shown);
  // A thread that ends itself does not return to its caller: the exception unwinds it, and no
  // result is set. Ending the others must come first, as nothing after the throw runs.
  if (self) {
    g_cur->killed = true;
    throw EngineExit{0};
  }
  slot_set(sz(), int_vector(shown));
  pflag_set(FLAG_SHY, true);
  return 0;
}
int quadtkill() { return quadtkill_both(false); }
int quadtkill_dyadic() { return quadtkill_both(true); }

// ---- the token pool -----------------------------------------------------------------------

std::vector<int32_t> g_pool;  // token numbers, oldest first; values in word 87

// The pool's values; a workspace cleared or loaded meanwhile empties it.
Ref pool_values() {
  Ref v = sysw(SW_TPOOL);
  // The count must agree with g_pool; on a mismatch both halves are emptied together. So whoever
  // changes one half must change the other before calling this again. The result is 0 or a plain
  // reference without a count of its own, to be fetched anew after an allocation.
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_NESTED || pocket_count(v) != g_pool.size()) {
    g_pool.clear();
    if (is_pocket_ref(v)) release_word(SYSBLOCK + 4 * SW_TPOOL);
    sysw(SW_TPOOL) = 0;
    return 0;
  }
  return v;
}

// Every requested token is there (permanent tokens −t serve t and stay).
bool pool_match(const std::vector<int32_t>& req) {
  // Called for its effect: it clears g_pool if the workspace no longer has the matching values.
  pool_values();
  // Marks the tokens this request has used up, without touching the pool. With the pool 3 ¯5, the
  // request 3 5 5 is met, because ¯5 serves 5 repeatedly, but 3 3 is not, because 3 can be used
  // once. An empty request is met at once, and one containing 0 never is.
  std::vector<bool> mark(g_pool.size(), false);
  for (size_t k = req.size(); k-- > 0;) {
    const int32_t c = req[k];
    bool found = false;
    for (size_t j = g_pool.size(); j-- > 0;) {
      const int32_t d = g_pool[j];
      if (mark[j]) continue;
      // Negated in 64 bits because the negative of the lowest int32 does not fit in 32.
      if (d == c || (d < 0 && c == -static_cast<int64_t>(d))) {
        // Equal signs here mean an exact match, which uses the token up. A permanent token serving
        // its positive counterpart has the opposite sign and stays available.
        if ((d > 0) == (c > 0)) mark[j] = true;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

// Takes the request's tokens; their values as an array of the request's
// shape (rank 0 or 1), simplified.
Ref pool_take(const std::vector<int32_t>& req, bool scalar) {
  // Expects that pool_match has just accepted the request. The result under construction is rooted
  // because the allocations below may compact the workspace.
  LocalRoots h(1);
  const uint32_t n = static_cast<uint32_t>(req.size());
  h.set(0, nested_new(scalar ? 0 : 1, &n, n));
  for (size_t i = 0; i < req.size(); ++i) {
    const int32_t c = req[i];
    // Searches oldest first, so of several equal tokens the one put earliest goes first.
    for (size_t j = 0; j < g_pool.size(); ++j) {
      const int32_t a = g_pool[j];
      if (a == 0) continue;
      if (a == c || (a < 0 && static_cast<int64_t>(a) + c == 0)) {
        Ref v = W(pocket_data(pool_values()), static_cast<uint32_t>(j));
        // The value gets a second reference: a permanent token keeps its value in the pool, and a
        // taken one loses the pool's reference when the old array is released.
        pocket_ref(v);
        W(pocket_data(h.get(0)), static_cast<uint32_t>(i)) = v;
        // Taken tokens are zeroed, not erased, so that positions and the count still match the
        // value array while the loop calls pool_values. A permanent ¯5 leaves only when ¯5 itself
        // is asked for, not when it serves 5.
        if (a == c) g_pool[j] = 0;
        break;
      }
    }
  }
  // The taken entries leave the pool.
  size_t keep = 0;
  for (int32_t t : g_pool) keep += t != 0;
  if (keep != g_pool.size()) {
    const uint32_t nk = static_cast<uint32_t>(keep);
    // Allocated before the old array is fetched, since the allocation may move that one.
    Ref nv = nested_new(1, &nk, nk);
    Ref old = pool_values();
    uint32_t k = 0;
    for (size_t j = 0; j < g_pool.size(); ++j) {
      Ref item = pocket_data(old) + 4 * static_cast<uint32_t>(j);
      if (g_pool[j]) {
        // Kept values are moved, not copied: with their old words zeroed, releasing the old array
        // frees only the pool's references to the taken values.
        W(pocket_data(nv), k++) = W(item, 0);
        W(item, 0) = 0;
      }
    }
    // Until the zeros are erased two lines on, the array is shorter than g_pool, and a call of
    // pool_values in between would empty the pool.
    sysw(SW_TPOOL) = nv;
    pocket_release(old);
    std::erase(g_pool, 0);
  }
  if (req.empty()) {
    Ref e = sysw(SW_EMPTY_NUM);
    pocket_ref(e);
    return e;
  }
  // Simplified through the result slot (a local root keeps it meanwhile).
  Ref slot = h.slot(0);
  nested_to_simple(slot);
  return h.take(0);
}

// ⎕TPUT's servings: waiting ⎕TGETs whose request the pool now meets, in
// table order; their TIDs.
std::vector<int32_t> serve_waiting() {
  // Each request is tested against what the earlier ones left. If threads 2 and 3 both wait for 5
  // and one token 5 arrives, the one earlier in the table gets it; a token ¯5 would release both.
  std::vector<int32_t> released;
  for (size_t i = 0; i < g_threads.size(); ++i) {
    AplThread* t = g_threads[i];
    if (!t->tget_waiting || t->tget_done || !pool_match(t->tget)) continue;
    Ref v = pool_take(t->tget, t->tget_scalar);
    // Looked up after pool_take, which allocates and may move the record.
    Ref rec = thread_rec(t->tid);
    pocket_release(W(rec, R_TGOT));
    W(rec, R_TGOT) = v;
    // Keeps the thread from being served a second time before it has run and collected its value.
    t->tget_done = true;
    thread_wake(t);
    released.push_back(t->tid);
  }
  return released;
}

int quadtput_both(bool dyadic) {
  std::vector<int32_t> toks = ints_of(right(), false, false, "quadtput");
  // Zeros are dropped without an error. If nothing is left, the pool stays as it is and the result
  // is still set.
  std::erase(toks, 0);
  if (!toks.empty()) {
    threads_ensure();
    // Must run before n0 is taken: if the workspace was replaced, g_pool is emptied here and the
    // new tokens start at position 0.
    pool_values();
    Ref old;
    const uint32_t n0 = static_cast<uint32_t>(g_pool.size());
    const uint32_t nn = n0 + static_cast<uint32_t>(toks.size());
    Ref nv = nested_new(1, &nn, nn);
    old = pool_values();
    for (uint32_t j = 0; j < n0; ++j) {
      Ref item = pocket_data(old) + 4 * j;  // n0 > 0: old is a pocket
      // The old values move across, and the zeroed words keep them alive when the old array is
      // released.
      W(pocket_data(nv), j) = W(item, 0);
      W(item, 0) = 0;
    }
    sysw(SW_TPOOL) = nv;
    if (old) pocket_release(old);
    // Brings g_pool to the length of the new array before pool_values is next called in the loop
    // below. The new items are still empty then, which a compaction tolerates.
    g_pool.insert(g_pool.end(), toks.begin(), toks.end());
    for (size_t k = 0; k < toks.size(); ++k) {
      Ref v;
      if (dyadic) {
        // All tokens of one call share the left argument as their value, one reference each.
        v = left();
        pocket_ref(v);
      } else {
        // |t| of the most negative token is beyond int32.
        const int64_t a = toks[k] < 0 ? -static_cast<int64_t>(toks[k]) : toks[k];
        // A token without a given value has its own magnitude as value: ¯5 carries 5, and
        // ¯2147483648 carries 2147483648 as a float.
        v = a > INT32_MAX ? scalar_float(static_cast<double>(a)) : scalar_int(static_cast<int32_t>(a));
      }
      W(pocket_data(pool_values()), n0 + static_cast<uint32_t>(k)) = v;
    }
  }
  // Runs only once every new token has its value, so that no waiting thread is handed an empty
  // item.
  std::vector<int32_t> released = serve_waiting();
  slot_set(sz(), int_vector(released));
  pflag_set(FLAG_SHY, true);
  return 0;
}
int quadtput() { return quadtput_both(false); }
int quadtput_dyadic() { return quadtput_both(true); }

int quadtget_both(bool dyadic) {
  int64_t deadline = loop::kNever;
  if (dyadic) {
    Ref l = left();
    if (!is_array_value(l) || pocket_kind(l) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "quadtget", 1);
    if (pocket_count(l) != 1) TV_SIGNAL(EN_RANK, 0, "quadtget", 2);
    double secs = 0;
    if (!number_at(l, 0, secs) || std::isnan(secs)) TV_SIGNAL(EN_DOMAIN, 0, "quadtget", 3);
    // A negative time counts as 0, so the wait expires at once; 0.5 gives 500 milliseconds.
    // Without a left argument there is no deadline.
    deadline = loop::deadline_after_ms(secs < 0 ? 0 : secs * 1000);
  }
  std::vector<int32_t> req = ints_of(right(), false, false, "quadtget");
  const bool scalar = pocket_rank(right()) == 0;
  // A request the pool already meets is taken without blocking or setting up the thread table.
  if (pool_match(req)) {
    slot_set(sz(), pool_take(req, scalar));
    return 0;
  }
  threads_ensure();
  AplThread* me = g_cur;
  // The request is published on the thread before it blocks, because serve_waiting finds it there
  // when another thread puts tokens.
  me->tget = req;
  me->tget_scalar = scalar;
  me->tget_waiting = true;
  me->tget_done = false;
  // Also runs when the wait is left by an exception. With tget_waiting still set, serve_waiting
  // would take tokens for a thread that no longer wants them.
  struct Tidy {
    AplThread* me;
    ~Tidy() {
      me->tget_waiting = false;
      me->tget.clear();
    }
  } tidy{me};
  while (!me->tget_done) {
    thread_block(TS_WAIT_TGET, deadline);
    // A wake without a value or a timeout goes round again. If tokens arrived as well as the
    // timeout, they win, since they have already left the pool.
    if (me->timed_out && !me->tget_done) break;
  }
  Ref rec = thread_rec(me->tid);
  if (me->tget_done) {
    Ref v = W(rec, R_TGOT);
    W(rec, R_TGOT) = 0;
    slot_set(sz(), v);
  } else {
    // A timeout gives the shared empty numeric vector, which needs a reference of its own for the
    // slot.
    Ref e = sysw(SW_EMPTY_NUM);
    pocket_ref(e);
    slot_set(sz(), e);
  }
  return 0;
}
int quadtget() { return quadtget_both(false); }
int quadtget_dyadic() { return quadtget_both(true); }

// The tokens still wanted, joined in the order of the argument; a TID given twice contributes
// twice. Threads that are not waiting, or already served, add nothing.
int quadtreq() {
  std::vector<int32_t> tids = ints_of(right(), false, true, "quadtreq"), out;
  for (int32_t tid : tids)
    if (AplThread* t = thread_find(tid); t && t->tget_waiting && !t->tget_done)
      out.insert(out.end(), t->tget.begin(), t->tget.end());
  slot_set(sz(), int_vector(out));
  return 0;
}

// ---- :Hold -------------------------------------------------------------------------------
//
// A thread's held names: fresh character vectors in its record's hold list,
// one reference each also in what the :Hold block keeps. A hold ends when
// only the list refers to its vector (the block has ended, by :EndHold or by
// being cut away).

std::vector<std::u32string> names_of(Ref v) {
  std::vector<std::u32string> out;
  if (!is_pocket_ref(v)) return out;
  auto one = [&](Ref a) {
    // Trailing blanks are cut before the comparison, so 'ab ' and 'ab' are one name, and a name
    // given twice is held once.
    std::u32string s = pocket_chars(a);
    while (!s.empty() && s.back() == U' ') s.pop_back();
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  };
  if (pocket_kind(v) == KIND_NESTED) {
    for (uint32_t i = 0; i < pocket_count(v); ++i) one(W(pocket_data(v), i));
  } else if (pocket_count(v)) {
    one(v);
  }
  return out;
}

// The names each thread holds, by TID.
std::vector<std::pair<int32_t, std::u32string>> held_names() {
  std::vector<std::pair<int32_t, std::u32string>> out;
  for (AplThread* t : g_threads) {
    Ref h = W(thread_rec(t->tid), R_HOLDS);
    if (is_pocket_ref(h))
      for (uint32_t i = 0; i < pocket_count(h); ++i) out.emplace_back(t->tid, pocket_chars(W(pocket_data(h), i)));
  }
  return out;
}

}  // namespace

std::vector<int32_t> token_pool_tokens() {
  pool_values();
  return g_pool;
}

// The running thread's stack is the live one from si_top; another thread's is the one kept in its
// record. The result is 0 when there is none.
Ref thread_si_top(int32_t tid) {
  if (tid == thread_current_tid()) return si_top();
  Ref r = thread_rec_or_0(tid);
  return is_pocket_ref(r) && is_pocket_ref(W(r, R_SI)) ? W(r, R_SI) : 0;
}

Ref thread_frames_top(int32_t tid) {
  if (tid == thread_current_tid()) return si_top();
  Ref f = thread_si_top(tid);
  // Steps over a run barrier at the top of a waiting thread's stack, to the frame below it.
  return is_pocket_ref(f) && si_is_run_barrier(f) ? frame_link(f) : f;
}

void threads_si_write(void (*line_out)(const char32_t* text, uint32_t n), bool names) {
  std::vector<int32_t> tids = thread_tids();
  // Highest TID first.
  std::sort(tids.begin(), tids.end(), [](int32_t a, int32_t b) { return a > b; });
  for (int32_t tid : tids) {
    // A thread not started yet has no SI.
    if (AplThread* t = thread_find(tid); t && t->state == TS_PENDING) continue;
    const bool current = tid == thread_current_tid();
    Ref top = thread_frames_top(tid);
    if (!is_pocket_ref(top)) continue;
    Ref rec = current ? 0 : thread_rec_or_0(tid);
    si_list_write(line_out, names, top, is_pocket_ref(rec) ? W(rec, R_NS) : 0);
  }
}

std::vector<ThreadRow> thread_rows() {
  std::vector<ThreadRow> out;
  for (int32_t tid : thread_tids()) {
    ThreadRow r;
    r.tid = tid;
    if (AplThread* t = thread_find(tid)) {
      r.state = t->state;
      r.flags = t->flags;
      if (t->tget_waiting && !t->tget_done) r.treq = t->tget;
    } else {
      // Covers a TID that thread_tids reports but the table does not hold.
      r.state = tid == thread_current_tid() ? TS_RUNNING : TS_READY;
    }
    out.push_back(std::move(r));
  }
  std::sort(out.begin(), out.end(), [](const ThreadRow& a, const ThreadRow& b) { return a.tid < b.tid; });
  return out;
}

std::u32string thread_state_text(int state) {
  switch (state) {
    case TS_PENDING: return U"Pending";
    case TS_READY: return U"Runnable";
    case TS_RUNNING: return U"Running";
    case TS_PROMPT: return U"Session";
    case TS_WAIT_SYNC: return U"⎕TSYNC";
    case TS_WAIT_HOLD: return U":Hold";
    case TS_WAIT_DELAY: return U"⎕DL";
    case TS_WAIT_NA: return U"⎕NA";
    case TS_NET_CALL: return U"Called .NET method";
    case TS_NET_EVENT: return U"Raising .NET event";
    case TS_AWAIT_REQUEST: return U"Awaiting request";
    case TS_WAIT_TGET: return U"⎕TGET";
    case TS_WAIT_FUTURE: return U"Future";
    default: return U"";
  }
}

void holds_drop_released() {
  for (AplThread* t : g_threads) {
    Ref rec = thread_rec(t->tid);
    Ref h = W(rec, R_HOLDS);
    if (!is_pocket_ref(h)) continue;
    uint32_t n = pocket_count(h), live = 0;
    // Word 1 of a pocket is its reference count. A count of 1 means only this list still refers to
    // the name, so its block has ended.
    for (uint32_t i = 0; i < n; ++i) live += W(W(pocket_data(h), i), 1) > 1;
    if (live == n) continue;
    // hold_acquire notes this number as it blocks, so a later difference shows that some name has
    // been released since.
    ++g_hold_epoch;
    Ref nv = nested_new(1, &live, live);
    // Both are read again because nested_new may have moved them.
    rec = thread_rec(t->tid);
    h = W(rec, R_HOLDS);
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i) {
      Ref item = pocket_data(h) + 4 * i;
      if (W(W(item, 0), 1) > 1) {
        W(pocket_data(nv), k++) = W(item, 0);
        W(item, 0) = 0;
      }
    }
    // A thread that holds nothing has 0 here rather than an empty array, so the spare new array is
    // released.
    W(rec, R_HOLDS) = live ? nv : 0;
    pocket_release(h);
    if (!live) pocket_release(nv);
  }
}

namespace {

// The deadlock test: a thread waits (through holders waiting in :Hold) for
// names held by `me`.
bool hold_cycle(int32_t me, const std::vector<std::u32string>& want,
                const std::vector<std::pair<int32_t, std::u32string>>& held) {
  // Follows the chain from the holders of the wanted names. If 1 holds a and wants b while 2 holds
  // b and waits for a, the walk from 1 goes to 2 and back to 1, a deadlock. A thread that wants a
  // name it already holds finds itself in the first step.
  std::vector<int32_t> seen, todo;
  for (auto& [tid, name] : held)
    if (std::find(want.begin(), want.end(), name) != want.end()) todo.push_back(tid);
  while (!todo.empty()) {
    int32_t u = todo.back();
    todo.pop_back();
    if (u == me) return true;
    if (std::find(seen.begin(), seen.end(), u) != seen.end()) continue;
    seen.push_back(u);
    AplThread* t = thread_find(u);
    // A holder that is not itself waiting in :Hold ends its branch of the chain.
    if (!t || t->state != TS_WAIT_HOLD) continue;
    std::vector<std::u32string> wants = names_of(W(thread_rec(u), R_WANTS));
    for (auto& [tid, name] : held)
      if (std::find(wants.begin(), wants.end(), name) != wants.end()) todo.push_back(tid);
  }
  return false;
}

// Returns 1 with all the names held, or 0 when the :Else branch is to run. With has_else it never
// waits, and without it a deadlock is an error.
int hold_acquire(bool has_else) {
  threads_ensure();
  AplThread* me = g_cur;
  const std::vector<std::u32string> want = names_of(right());
  // The wanted names are withdrawn on every exit, by success, error or unwinding, so that
  // hold_cycle and )HOLDS do not see a wait that has ended.
  struct Tidy {
    AplThread* me;
    ~Tidy() { release_word(thread_rec(me->tid) + 4 * R_WANTS); }
  } tidy{me};
  // All names are taken together or none: while one is blocked, the thread waits without keeping
  // the others. Each round tests afresh, as another thread may have taken a name first.
  for (;;) {
    holds_drop_released();
    auto held = held_names();
    bool blocked = false;
    for (auto& [tid, name] : held)
      if (std::find(want.begin(), want.end(), name) != want.end()) blocked = true;
    if (!blocked) break;
    if (g_threads.size() <= 1 || hold_cycle(me->tid, want, held)) {
      if (has_else) return 0;
      TV_SIGNAL(EN_DEADLOCK, 0, "hold", 1);
    }
    if (has_else) return 0;
    Ref rec = thread_rec(me->tid);
    // Set on the first round only. It lets other threads' hold_cycle follow this wait.
    if (!W(rec, R_WANTS)) {
      Ref v = right();
      pocket_ref(v);
      W(rec, R_WANTS) = v;
    }
    me->hold_epoch = g_hold_epoch;
    thread_block(TS_WAIT_HOLD, loop::kNever);
  }
  // Fresh vectors: one reference in the list, one in the block.
  const uint32_t n = static_cast<uint32_t>(want.size());
  LocalRoots h(1);
  h.set(0, nested_new(1, &n, n));
  // chars_pocket is evaluated before h.get(0), so a compaction while it allocates does no harm.
  for (uint32_t i = 0; i < n; ++i) W(pocket_data(h.get(0)), i) = chars_pocket(want[i]);
  Ref rec = thread_rec(me->tid);
  Ref old = W(rec, R_HOLDS);
  const uint32_t n0 = is_pocket_ref(old) ? pocket_count(old) : 0, nn = n0 + n;
  Ref nv = nested_new(1, &nn, nn);
  rec = thread_rec(me->tid);
  old = W(rec, R_HOLDS);
  // Names already held by outer blocks move to the longer list with their reference counts
  // unchanged.
  for (uint32_t i = 0; i < n0; ++i) {
    W(pocket_data(nv), i) = W(pocket_data(old), i);
    W(pocket_data(old), i) = 0;
  }
  for (uint32_t i = 0; i < n; ++i) {
    Ref c = W(pocket_data(h.get(0)), i);
    // Now each name has two references, from the list and from the block's array, which is what
    // holds_drop_released takes as still held.
    pocket_ref(c);
    W(pocket_data(nv), n0 + i) = c;
  }
  W(rec, R_HOLDS) = nv;
  pocket_release(old);
  // The block's array replaces the right argument. When the block lets go of it, the counts fall
  // to 1 and the names become free.
  slot_set(sys_slot(SLOT_RIGHT), h.take(0));
  return 1;
}

}  // namespace

// )HOLDS: each held name, its holder, the threads waiting for it.
std::vector<std::u32string> threads_holds_lines() {
  std::vector<std::u32string> out;
  if (g_threads.empty()) return out;
  // Drops ended holds first, so that only names still in force are listed.
  holds_drop_released();
  for (auto& [tid, name] : held_names()) {
    // A name LOCK held by 1, with 3 and 4 waiting, is shown as LOCK:1 3 4.
    std::string tail = ":" + std::to_string(tid);
    for (AplThread* t : g_threads) {
      if (t->state != TS_WAIT_HOLD) continue;
      std::vector<std::u32string> wants = names_of(W(thread_rec(t->tid), R_WANTS));
      if (std::find(wants.begin(), wants.end(), name) != wants.end()) tail += " " + std::to_string(t->tid);
    }
    out.push_back(name + std::u32string(tail.begin(), tail.end()));
  }
  return out;
}

namespace {

Ref tpool_value() {
  pool_values();
  return int_vector(g_pool);
}

// 2500⌶: one row per thread, the running one first: TID, state, flags.
// Thread 0 running is at the session (17); another running thread runs a
// function (16).
void ib_thread_table(bool) {
  threads_ensure();
  std::vector<AplThread*> order{g_cur};
  for (AplThread* t : g_threads)
    if (t != g_cur) order.push_back(t);
  const uint32_t shape[2] = {static_cast<uint32_t>(order.size()), 3};
  Ref m = array_alloc(ET_INT32, 2, shape);
  int32_t* d = pocket_data_as<int32_t>(m);
  for (AplThread* t : order) {
    int state = t->state;
    if (state == TS_RUNNING && t->tid == 0) state = TS_PROMPT;
    *d++ = t->tid;
    *d++ = state;
    *d++ = static_cast<int32_t>(t->flags);
  }
  slot_set(sz(), m);
}

// 2503⌶ n: bit 0 of n, this thread takes no interrupts; bit 1, the threads
// it spawns from now on take none. The previous two bits.
void ib_thread_interrupts(bool) {
  const int32_t n = ibeam_int_of(right());
  threads_ensure();
  AplThread* t = g_cur;
  // Read before the flags change, as it is the result: 3 means both bits were set.
  const uint32_t was = (t->flags & TF_NO_INTERRUPTS ? 1 : 0) | (t->flags & TF_CHILDREN_NO_INTERRUPTS ? 2 : 0);
  thread_interrupts_leave(t);
  // Both settings are replaced by each call, so n of 1 also turns the children's bit off. The
  // thread leaves its interrupt state under the old flags and enters it under the new ones; keep
  // the change between those two calls.
  t->flags &= ~(TF_NO_INTERRUPTS | TF_CHILDREN_NO_INTERRUPTS);
  if (n & 1) t->flags |= TF_NO_INTERRUPTS;
  if (n & 2) t->flags |= TF_CHILDREN_NO_INTERRUPTS;
  thread_interrupts_enter(t);
  slot_set(sz(), scalar_int(static_cast<int32_t>(was)));
}

}  // namespace

[[gnu::cold]] void apl_threads_install() {
  g_niladic_owners[44] = tid_value;
  g_niladic_owners[45] = tnums_value;
  g_niladic_owners[48] = tpool_value;
  sysfn_install(u"TSYNC", quadtsync, nullptr);
  sysfn_install(u"TKILL", quadtkill, quadtkill_dyadic);
  sysfn_install(u"TCNUMS", quadtcnums, nullptr);
  sysfn_install(u"TPUT", quadtput, quadtput_dyadic);
  sysfn_install(u"TGET", quadtget, quadtget_dyadic);
  sysfn_install(u"TREQ", quadtreq, nullptr);
  loop::set_hook(loop::HOOK_IDLE_WAIT, threads_idle_hook);
  threads_slice_install();
  threads_session_install();
  ibeam_register(2500, ib_thread_table);
  ibeam_register(2503, ib_thread_interrupts, IBEAM_MONADIC);
  futures_install();
  requests_install();
  g_hold_acquire = hold_acquire;
  g_ws_replaced = threads_abandon;
  g_ws_before_replace = threads_end_others;
  // Threads still waiting when the interpreter leaves unwind first.
  event_hook_set(HOOK_THREADS, [](int type) {
    // The request queue closes first, so that askers still queued are answered with an interrupt
    // and new ones are refused before the threads that would serve them end.
    if (type == EV_LEAVE || type == EV_SHUTDOWN) {
      requests_shutdown();
      threads_end_others();
      threads_keep_waiting();
      if (g_cur) thread_worker_stop(g_cur);
    }
  });
  // A workspace is not saved with threads beside thread 0 (their SIs). A
  // serving thread idle between requests has nothing of its own to lose: it
  // goes on serving after the save.
  ws_guard_set_test(WSG_THREADS, [](std::u16string*) {
    // True forbids the save. A serving thread that has been given a request counts as busy even
    // while its state is still that of waiting for one.
    for (AplThread* t : g_threads)
      if (t->tid != 0 && !((t->flags & TF_SERVE) && t->state == TS_AWAIT_REQUEST && !t->request))
        return true;
    return false;
  });
}

}  // namespace tv
