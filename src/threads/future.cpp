// Futures: the special pocket, its resolution (a wait through the
// scheduler), delivery and failure, the spawn that gives a future and
// 702⌶, which looks at the futures in a variable without waiting.
#include "threads/future.h"

#include <string>
#include <vector>

#include "engine/chain.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/ns.h"
#include "platform/eventloop.h"
#include "platform/utf16.h"
#include "sysfn/dmx.h"
#include "sysfn/ibeam.h"
#include "sysfn/messages.h"
#include "sysfn/values.h"
#include "threads/aplthreads.h"
#include "threads/tstate.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/special.h"
#include "ws/symtab.h"

namespace tv {

namespace {

constexpr int EN_DEADLOCK = 1008;
constexpr int MSG_NO_VALUE = 374;  // "Future has no value"
constexpr int MSG_TEXT = 375;      // "%ls" of the futures' category

bool is_future(Ref v) { return is_special(v) && tw_special_subtype(type_word(v)) == SPECIAL_FUTURE; }

// Threads reading a future wake whenever one is computed and look again.
void wake_readers() {
  for (AplThread* t : g_threads)
    if (t->state == TS_WAIT_FUTURE) thread_wake(t);
}

[[noreturn]] void raise_failed(Ref fut) {
  Ref msg = W(fut, FUT_MESSAGE);
  if (!is_pocket_ref(msg)) TV_SIGNAL(EN_FUTURE, MSG_NO_VALUE, "future", 1);
  std::u16string text = utf16_of(pocket_chars(msg));
  MsgArg arg(text.c_str());
  dmx_pending_args(&arg, 1);
  TV_SIGNAL(EN_FUTURE, MSG_TEXT, "future", 2);
}

// The owner's fetch: the value, after waiting for it when it is pending.
Ref future_fetch(Ref sp, uint32_t) {
  LocalRoots h(1);
  h.hold(0, sp);
  while (!(W(h.get(0), FUT_STATUS) & FUT_COMPUTED)) {
    threads_ensure();
    // Its thread is gone (a workspace saved with it pending): no value comes.
    if (!thread_find(static_cast<int32_t>(W(h.get(0), FUT_TID)))) {
      future_fail(h.get(0), 0);
      break;
    }
    if (static_cast<int32_t>(W(h.get(0), FUT_TID)) == thread_current_tid())
      TV_SIGNAL(EN_DEADLOCK, 0, "future", 3);  // its own result
    thread_block(TS_WAIT_FUTURE, loop::kNever);
  }
  Ref fut = h.get(0);
  if (W(fut, FUT_STATUS) & FUT_FAILED) raise_failed(fut);
  Ref v = W(fut, FUT_VALUE);
  if (!v) TV_SIGNAL(EN_VALUE, MSG_NO_VALUE, "future", 4);
  pocket_ref(v);
  return v;
}

}  // namespace

Ref future_take(Ref fut) {
  LocalRoots h(1);
  h.hold(0, fut);
  while (!(W(h.get(0), FUT_STATUS) & FUT_COMPUTED)) {
    threads_ensure();
    if (!thread_find(static_cast<int32_t>(W(h.get(0), FUT_TID)))) {
      future_fail(h.get(0), 0);
      break;
    }
    thread_block(TS_WAIT_FUTURE, loop::kNever);
  }
  fut = h.get(0);
  if (W(fut, FUT_STATUS) & FUT_FAILED) {
    const int en = static_cast<int>(W(fut, FUT_EN));
    if (!en || !W(fut, FUT_DMX)) TV_SIGNAL(EN_FUTURE, MSG_NO_VALUE, "future", 5);
    // The message its error carried (the thread's line is not the reader's).
    Ref msg = dmx_property_of(W(fut, FUT_DMX), DMXP_MESSAGE);
    const std::u32string chars = is_array_value(msg) ? pocket_chars(msg) : U"";
    pocket_release(msg);
    if (chars.empty()) TV_SIGNAL(en, 0, "future", 6);
    std::u16string text = utf16_of(chars);
    MsgArg arg(text.c_str());
    dmx_pending_args(&arg, 1);
    TV_SIGNAL(en, MSG_TEXT, "future", 7);
  }
  Ref v = W(fut, FUT_VALUE);
  pocket_ref(v);
  return v;
}

namespace {

// ---- the spawn that gives a future: 'name' (2504⌶) argument ------------------------------

void ib_future_spawn(bool) {
  Ref l = slot_pocket(sys_slot(SLOT_LEFT));
  if (!is_array_value(l) || pocket_kind(l) != KIND_SIMPLE || !is_char_etype(pocket_etype(l)) ||
      pocket_rank(l) > 1)
    TV_SIGNAL(EN_DOMAIN, 0, "future", 10);
  std::u32string name = pocket_chars(l);
  while (!name.empty() && name.back() == U' ') name.pop_back();
  LocalRoots h(1);
  h.set(0, thread_function_named(ns_current(), name));
  if (!h.get(0)) TV_SIGNAL(EN_VALUE, 0, "future", 11);
  AplThread* t = thread_make(h.get(0), 0, slot_pocket(sys_slot(SLOT_RIGHT)));
  Ref fut = special_alloc(FUT_WORDS, SPECIAL_FUTURE);
  ++g_futures_live;
  W(fut, FUT_TID) = static_cast<uint32_t>(t->tid);
  pocket_ref(fut);
  W(thread_rec(t->tid), R_FUTURE) = fut;
  slot_set(sys_slot(SLOT_RESULT), fut);
}

// ---- 702⌶: the futures in a variable, without waiting -----------------------------------

Ref nested_of(uint32_t rank, const uint32_t* shape, uint32_t n) {
  Ref p = rank ? array_alloc(ET_NESTED, rank, shape) : pocket_alloc(ET_NESTED, 0, 1);
  for (uint32_t i = 0; i < (rank ? n : 1); ++i) W(pocket_data(p), i) = 0;
  return p;
}

void ib_futures(bool dyadic) {
  Ref r = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_array_value(r) || pocket_kind(r) != KIND_SIMPLE || !is_char_etype(pocket_etype(r)) || pocket_rank(r) > 1)
    TV_SIGNAL(EN_DOMAIN, 0, "future", 20);
  std::u32string name = pocket_chars(r);
  while (!name.empty() && name.back() == U' ') name.pop_back();
  bool valid = false;
  Ref sym = name.empty() ? 0 : ns_lookup_path(utf16_of(name), &valid);
  if (!sym || symbol_class(sym) != 2) TV_SIGNAL(EN_DOMAIN, 0, "future", 21);
  LocalRoots h(5);  // 0 the value, 1 values, 2 statuses, 3 errors, 4 the placeholder
  Ref v = W(sym, 5);
  h.hold(0, v);
  if (dyadic) {
    Ref l = slot_pocket(sys_slot(SLOT_LEFT));
    h.hold(4, l);
  } else {
    h.set(4, scalar_int(0));
  }
  const bool one = is_future(v);
  const bool nested = !one && is_array_value(v) && pocket_kind(v) == KIND_NESTED;
  const uint32_t rank = one ? 0 : pocket_rank(v);
  std::vector<uint32_t> shape(pocket_shape(v), pocket_shape(v) + rank);
  const uint32_t n = one ? 1 : pocket_count(v);
  h.set(1, nested_of(rank, shape.data(), n));
  h.set(2, rank ? array_alloc(ET_INT32, rank, shape.data()) : pocket_alloc(ET_INT32, 0, 1));
  h.set(3, nested_of(rank, shape.data(), n));
  for (uint32_t i = 0; i < n; ++i) {
    // A simple item becomes a scalar first: nothing is read before it.
    Ref value = one || nested ? 0 : array_item(h.get(0), i);
    Ref item = one ? h.get(0) : nested ? W(pocket_data(h.get(0)), i) : 0;
    Ref error = h.get(4);
    int32_t status = 5;
    if (is_future(item)) {
      status = static_cast<int32_t>(W(item, FUT_STATUS));
      value = W(item, FUT_VALUE) ? W(item, FUT_VALUE) : h.get(4);
      pocket_ref(value);
      if (Ref rec = W(item, FUT_DMX)) {
        // The ⎕DMX its thread's error left (a namespace, made on first use).
        W(pocket_data(h.get(1)), i) = value;
        pocket_data_as<int32_t>(h.get(2))[i] = status;
        W(pocket_data(h.get(3)), i) = dmx_value_of(rec);
        continue;
      }
    } else if (nested) {
      value = item;
      pocket_ref(value);
    }
    pocket_ref(error);
    W(pocket_data(h.get(1)), i) = value;
    pocket_data_as<int32_t>(h.get(2))[i] = status;
    W(pocket_data(h.get(3)), i) = error;
  }
  if (rank == 0) {
    // A scalar's value and error are the items themselves (a ⎕DMX is a
    // reference, a scalar of its own).
    for (uint32_t k : {1u, 3u}) {
      Ref item = W(pocket_data(h.get(k)), 0);
      h.hold(k, item);
    }
  }
  const uint32_t three = 3;
  Ref out = nested_of(1, &three, 3);
  for (uint32_t k = 0; k < 3; ++k) W(pocket_data(out), k) = h.take(1 + k);
  slot_set(sys_slot(SLOT_RESULT), out);
}

int future_release(Ref) {
  --g_futures_live;
  return 0;
}

// A value as it reads: a future, or a nested array with futures among its
// items, waited for (items deeper down are forced where a primitive meets
// them); 0 when there are none.
Ref future_resolved(Ref v) {
  if (is_future(v)) {
    LocalRoots h(1);
    h.hold(0, v);
    special_force_slot(h.slot(0));
    return h.take(0);
  }
  if (!is_array_value(v) || pocket_kind(v) != KIND_NESTED) return 0;
  const uint32_t n = pocket_count(v);
  uint32_t i = 0;
  while (i < n && !is_future(W(pocket_data(v), i))) ++i;
  if (i == n) return 0;
  LocalRoots h(2);  // 0 the stored value, 1 the copy
  h.hold(0, v);
  const uint32_t rank = pocket_rank(v);
  std::vector<uint32_t> shape(pocket_shape(v), pocket_shape(v) + rank);
  h.set(1, nested_of(rank, shape.data(), n));
  for (uint32_t k = 0; k < n; ++k) {
    Ref item = W(pocket_data(h.get(0)), k);
    pocket_ref(item);
    W(pocket_data(h.get(1)), k) = item;
  }
  for (uint32_t k = i; k < n; ++k) {
    if (!is_future(W(pocket_data(h.get(1)), k))) continue;
    LocalRoots one(1);
    one.set(0, W(pocket_data(h.get(1)), k));
    W(pocket_data(h.get(1)), k) = 0;
    special_force_slot(one.slot(0));
    W(pocket_data(h.get(1)), k) = one.take(0);
  }
  Ref out = h.slot(1);
  nested_to_simple(out);
  return h.take(1);
}

// A variable's value as it reads. The variable keeps the values in place of
// its futures (unless another thread assigned it meanwhile): a future is
// waited for once, and reads of nested variables look inside them only
// while futures live.
Ref future_read(Ref sym) {
  Ref v = W(sym, 5);
  if (!is_future(v) && !(is_array_value(v) && pocket_kind(v) == KIND_NESTED)) return 0;
  LocalRoots h(3);  // 0 the symbol, 1 its value, 2 the value as it reads
  h.hold(0, sym);
  h.hold(1, v);
  h.set(2, future_resolved(v));
  if (!h.get(2)) return 0;
  if (W(h.get(0), 5) == h.get(1)) {
    Ref got = h.get(2);
    pocket_ref(got);
    W(h.get(0), 5) = got;
    pocket_release(h.get(1));  // the symbol's reference; h keeps its own
  }
  return h.take(2);
}

}  // namespace

void future_set(Ref fut, Ref value) {
  if (W(fut, FUT_STATUS) & FUT_COMPUTED) return;
  pocket_ref(value);
  W(fut, FUT_VALUE) = value;
  W(fut, FUT_STATUS) = FUT_COMPUTED | (value ? uint32_t{FUT_HAS_VALUE} : 0u);
  wake_readers();
}

void future_fail(Ref fut, int en) {
  if (W(fut, FUT_STATUS) & FUT_COMPUTED) return;
  LocalRoots h(1);
  h.hold(0, fut);
  Ref msg = 0, dmx = 0;
  if (en) {
    // The thread's message when its error carries one, else the first line
    // of its ⎕DM, ": " and the second without its blanks (when it has any).
    LocalRoots m(1);
    m.set(0, dmx_property(DMXP_MESSAGE));
    std::u32string all = is_array_value(m.get(0)) ? pocket_chars(m.get(0)) : U"";
    if (all.empty()) {
      m.set(0, dmx_property(DMXP_DM));
      const Ref dm = m.get(0);
      const auto line = [&](uint32_t i) {
        if (!is_array_value(dm) || pocket_kind(dm) != KIND_NESTED || i >= pocket_count(dm)) return std::u32string();
        Ref item = W(pocket_data(dm), i);
        return is_array_value(item) && pocket_kind(item) == KIND_SIMPLE && is_char_etype(pocket_etype(item)) ? pocket_chars(item) : std::u32string();
      };
      std::u32string second = line(1);
      const size_t a = second.find_first_not_of(U' '), b = second.find_last_not_of(U' ');
      second = a == std::u32string::npos ? U"" : second.substr(a, b - a + 1);
      all = line(0);
      if (all.empty()) {
        std::u16string text = dmx_event_message(en);
        all.assign(text.begin(), text.end());
      }
      if (!second.empty()) all += U": " + second;
    }
    m.set(0, chars_pocket(all));
    dmx = dmx_share();  // kept as it is: the thread records no more errors
    msg = m.take(0);
  }
  fut = h.get(0);
  W(fut, FUT_MESSAGE) = msg;
  W(fut, FUT_DMX) = dmx;
  W(fut, FUT_EN) = static_cast<uint32_t>(en);
  W(fut, FUT_STATUS) = FUT_COMPUTED | FUT_FAILED;
  wake_readers();
}

[[gnu::cold]] void futures_install() {
  g_special_owners[SPECIAL_FUTURE] = {future_fetch, nullptr};
  g_special_release[SPECIAL_FUTURE] = {0, future_release};
  g_future_read = future_read;
  ibeam_register(702, ib_futures);
  ibeam_register(2504, ib_future_spawn, IBEAM_DYADIC);
}

}  // namespace tv
