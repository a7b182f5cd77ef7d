// The operator dispatcher and the operator cases it selects.
#pragma once
#include <cstdint>

#include "engine/state.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/types.h"
#include "ws/ws.h"

namespace tv {

// Records of the object layer on the SI that wait for a function the engine
// calls (a constructor): the layer's step continues the one on top when
// the call returns, and gives 0 once it has popped it, its value (if any)
// in the result slot, or the action code of its next call.
extern int (*g_record_resume)(uint32_t code);

// Installed as the engine's operator_dispatch. Stage 0: apply the function
// value in curfn; otherwise continue the record on top of the SI with `code`.
// Returns 0 with the result (or none) in the result slot, or an action code.
int op_dispatch(int stage, uint32_t code);
// Set by the GUI events: a callback that the ⎕DQ or ⎕NQ record on top of
// the SI (code 6 or 9) started has returned, its value (if any) in the
// result slot; with code 0, apply the method value (operator code 6) in
// curfn. Returns as op_dispatch does.
extern int (*g_event_callback_return)(uint32_t code);

// Cases of the dispatcher; they read g_eng.op_stage.
int each_apply();
// The engine's item-loop step (EngineServices::item_loop_step): each's,
// reduce's, scan's or the outer product's, by the record under the dfn on
// top of the SI.
bool item_loop_step();
bool each_item_step();
// EngineServices::item_value_takes: each's step, with the next item to
// come, into an int32 result.
bool item_value_takes();
// EngineServices::item_number_step: each's step with the dfn's value as
// a number of type t, into an int16 or int32 result, the next item into ⍵
// (and ⍺) in place; NUMBER_STEP_INT32 when it found an int32 result and no
// ⍺ (the next step, given that, tests only the item).
enum : int { NUMBER_STEP_INT32 = 1, NUMBER_STEP_OTHER = 2 };
int each_number_step(uint32_t t, int32_t v, int again);
// Item i of the simple array a written into s, the last item's scalar that
// only a dfn's record holds, as array_item would make it: an int16 or int32
// item outside the shared small integers, or a float64 item. False where
// array_item must make the item.
bool item_into(Ref s, Ref a, uint32_t i);
// The most common case of item_into, inline: item i of an int32 vector
// into an int16 or int32 scalar; false for anything else, which item_into
// then decides. Its test (of the item's value alone: value_fits) and its
// write apart: fits, put.
[[gnu::always_inline]] inline bool int32_item_value_fits(Ref a, uint32_t i) {
  const int32_t v = at<int32_t>(a + 4 * 4)[i];
  return !((v >= -128 && v <= 127) || (v >= g_cache_lo && v <= g_cache_hi));
}
[[gnu::always_inline]] inline bool int32_item_fits(Ref s, Ref a, uint32_t i) {
  constexpr uint32_t kInt16 = array_type_word(ET_INT16, 0) | POCKET_SQUEEZED;
  constexpr uint32_t kInt32 = array_type_word(ET_INT32, 0) | POCKET_SQUEEZED;
  if (!is_pocket_ref(s) || W(s, 1) != 1 || (W(s, 2) != kInt16 && W(s, 2) != kInt32) ||
      (type_word(a) & 0xFFF) != array_type_word(ET_INT32, 1) || W(a, 3) <= 1)
    return false;
  return int32_item_value_fits(a, i);
}
[[gnu::always_inline]] inline void int32_item_put(Ref s, Ref a, uint32_t i) {
  constexpr uint32_t kInt16 = array_type_word(ET_INT16, 0) | POCKET_SQUEEZED;
  constexpr uint32_t kInt32 = array_type_word(ET_INT32, 0) | POCKET_SQUEEZED;
  const int32_t v = at<int32_t>(a + 4 * 4)[i];
  const bool narrow = v >= -32768 && v <= 32767;
  W(s, 2) = narrow ? kInt16 : kInt32;
  W(s, 3) = narrow ? static_cast<uint16_t>(v) : static_cast<uint32_t>(v);
}
[[gnu::always_inline]] inline bool int32_item_into(Ref s, Ref a, uint32_t i) {
  if (!int32_item_fits(s, a, i)) return false;
  int32_item_put(s, a, i);
  return true;
}
// Item i of the array a becomes word k (DFR_ALPHA or DFR_OMEGA) of the dfn
// frame on top of the SI, as the item loops of each, reduce, scan and the
// outer product step: written into the scalar the word holds where
// int32_item_into or item_into can, else made by array_item (which may
// move every block, the frame and a among them) to replace the word.
// Returns the item made, or 0 where it was written in place.
[[gnu::always_inline]] inline Ref frame_item_set(uint32_t k, Ref a, uint32_t i) {
  if (int32_item_into(W(si_top(), k), a, i) || item_into(W(si_top(), k), a, i)) return 0;
  const Ref v = array_item(a, i);
  release_word(si_top() + 4 * k);
  W(si_top(), k) = v;
  return v;
}
// Item results gathered simple while they are simple numeric scalars (each,
// reduce): record word g holds the state and the result's rank, the words
// after it its shape, word 6 the result (made at the first item). Start:
// the record rec of a result of rank 1 or more. Store: item i's value v
// (taken over, 0 for none) into the record on top of the SI (or under the
// dfn its item loop drives). Finish: the simple result into the result
// slot and the record popped; false (nothing done) when the items went
// into a nested array.
void gathered_start(Ref rec, uint32_t g, uint32_t rank, const uint32_t* shape);
void gathered_store(Ref v, uint32_t i, uint32_t g);
bool gathered_finish(uint32_t g);
// An item's value in word w let go, the word cleared, as release_word does:
// a simple pocket nothing else holds goes straight back to its size's list.
inline void item_word_release(Ref w) {
  const Ref p = W(w, 0);
  if (is_pocket_ref(p) && W(p, 1) == 1 && tw_kind(type_word(p)) == KIND_SIMPLE && free_list_release(p)) {
    W(w, 0) = 0;
    return;
  }
  release_word(w);
}
// Each (no left argument) over a compiled dfn that is one scalar step
// between ⍵ and a constant, on a simple numeric argument of the given
// rank and shape: the value made at once, its result in the result slot
// and the operands let go. False, nothing done, for the item loop to run.
bool each_scalar_step(uint32_t rank, const uint32_t* shape);
// The plain dfn a function is, looked through its wrappers (0 for any other).
Ref plain_dfn(uint32_t fn);
// A function array (one function per namespace of (refs).f): function i
// applied to item i, the results collected like each's.
int fn_array_apply();
int compose_apply();
int commute_apply();
int axis_apply();
// Power (f⍣n, f⍣g) and the inverse of a function (valence 1 monadic, 2
// right inverse X f Z = Y, 3 left inverse Z f R = L).
int power_apply();
int inverse_apply(int stage, uint32_t valence);
// Trains, and the special train X (?⍴) Y offered a dyadic atop first
// (1 when it left the result and popped the train's frame, 0 when it
// declined, having changed nothing).
int train_apply();
int train_roll_reshape();
// The rank operator: native for a few primitive operands, otherwise the
// model (the returned action code calls it).
int rank_operator();
// A closed code-72 value standing for the inverse of fn of that valence.
Ref inverse_value_new(uint32_t fn, uint32_t valence);

// Whether the record is an each applying its operand to the prototypes of
// empty arguments (out-of-range picks then read as the prototype).
bool in_empty_each(uint32_t record);

}  // namespace tv
