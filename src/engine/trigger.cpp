// Triggers: the queue of trigger calls and its run. See trigger.h.
#include "engine/trigger.h"

#include "engine/engine.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "engine/state.h"
#include "fndef/deffn.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace {

// Trigger-call record words (all counted) and the trigger frame's word.
enum : uint32_t { TR_FN = 5, TR_OLD, TR_NEW, TR_SPACE, TR_NAME, TR_WORDS = 5 };
constexpr uint32_t TF_RESUME = 5, TF_STMT_START = 6;

bool takes_argument(uint32_t fn) {
  return !(is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_DEFFN && !(deffn_flags(fn) & (HDR_RIGHT | HDR_LEFT)));
}

inline bool is_trigger_frame(Ref f) {
  return is_pocket_ref(f) && frame_class(f) == SI_RECORD && frame_code(f) == REC_TRIGGER;
}

}  // namespace

void trigger_queue(uint32_t fn, Ref name, uint32_t old, uint32_t value, Ref ns) {
  uint32_t words[TR_WORDS] = {fn, old, value, ns, name};
  LocalRoots keep(TR_WORDS);
  for (uint32_t k = 0; k < TR_WORDS; ++k) {
    pocket_ref(words[k]);
    keep.set(k, words[k]);
  }
  Ref rec = record_new(REC_TRIGGER, TR_WORDS, TR_WORDS);
  for (uint32_t k = 0; k < TR_WORDS; ++k) W(rec, TR_FN + k) = keep.take(k);
  W(rec, 3) = sysw(SW_TRIGGERS);
  sysw(SW_TRIGGERS) = rec;
}

Ref trigger_argument(Ref record) {
  LocalRoots keep(2);
  pocket_ref(record);
  keep.set(0, record);
  si_push_space_frame();
  ns_switch(ns_root());
  keep.set(1, ns_create(0));
  si_pop_space_frame();
  Ref df = chars_pocket(U"[TriggerArguments]");
  W(keep.get(1), NSW_DF) = df;
  if (W(keep.get(0), TR_OLD)) ns_assign_in(keep.get(1), u"OldValue", 8, W(keep.get(0), TR_OLD));
  ns_assign_in(keep.get(1), u"NewValue", 8, W(keep.get(0), TR_NEW));
  ns_assign_in(keep.get(1), u"Name", 4, W(keep.get(0), TR_NAME));
  return keep.take(1);
}

int triggers_run(int resume, bool continuing) {
  if (continuing) {
    // A trigger function returned: what it gave is dropped.
    if (!is_trigger_frame(si_top())) TV_SIGNAL(EN_SYNTAX, 0, "op", 2556);
    slot_release(sys_slot(SLOT_RESULT));
    slots_release(SLOT_LEFT, 2);
    resume = static_cast<int>(W(si_top(), TF_RESUME));
  } else {
    if (!triggers_pending()) return resume;
    // Calls queued while a run is in progress are that run's to take, in
    // their order.
    for (Ref f = si_top(); is_pocket_ref(f) && frame_class(f) != SI_BOTTOM; f = W(f, 3))
      if (is_trigger_frame(f)) return resume;
    si_push_call_frame(1);
    si_push_space_frame();
    Ref f = frame_push_record(REC_TRIGGER, 2, 0);
    W(f, TF_RESUME) = static_cast<uint32_t>(resume);
    W(f, TF_STMT_START) = pflag(FLAG_STMT_START);
  }
  if (Ref rec = sysw(SW_TRIGGERS)) {
    // The newest call runs next; it leaves the queue first.
    LocalRoots keep(1);
    keep.set(0, rec);  // the queue's reference moves here
    sysw(SW_TRIGGERS) = W(rec, 3);
    W(rec, 3) = 0;
    ns_switch(ns_of_ref(W(keep.get(0), TR_SPACE)));
    uint32_t fn = W(keep.get(0), TR_FN);
    slots_release(SLOT_LEFT, 3);
    if (takes_argument(fn)) slot_set(sys_slot(SLOT_RIGHT), trigger_argument(keep.get(0)));
    fn = W(keep.get(0), TR_FN);
    // A plain wrapper (a dfn given a name) is looked through.
    while (is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_FUNCTION && W(fn, 4) == 0 && W(fn, 3) &&
           !(type_word(fn) & FN_TRAIN))
      fn = W(fn, 3);
    pocket_ref(fn);
    release_word(SYSBLOCK + 4 * SW_CURFN);
    curfn() = fn;
    return ACT_CALL;
  }
  // The queue is empty: the interrupted statement goes on.
  bool stmt_start = W(si_top(), TF_STMT_START) != 0;
  frame_pop();
  si_pop_space_frame();
  si_pop_call_frame();
  pflag_set(FLAG_STMT_START, stmt_start);
  return resume;
}

}  // namespace tv
