// The units of a bytecode vector as the executor reads them: where a
// function's compiled code lies in its vector and what it needs, checked
// before it runs.
#pragma once
#include <cstdint>

#include "engine/dfn.h"
#include "engine/state.h"
#include "fndef/bytecode.h"
#include "fndef/deffn.h"
#include "ws/pocket.h"
#include "ws/util.h"
#include "ws/ws.h"

namespace tv::bcunit {

// A unit's vector is a checked int32 vector of rank 1 (unit_of): its
// words begin after the header and its one extent.
inline const uint32_t* code_words(Ref vec) { return at<uint32_t>(vec + 16); }
inline uint32_t code_length(Ref vec) { return W(vec, 3); }

// Where a unit's code lies in its vector, and what it needs.
struct Unit {
  uint32_t start = 4, lines = 0, slots = 0, uslots = 0;
  uint32_t sysvars = 0, nsys = 0;  // the system variables it localises; their count
  uint32_t list = DFR_SYMBOLS;  // the function's word holding its name list
  bool shy = false;  // a dfn that may return a shy value (its slots word's bit 5)
  bool args_only = false;  // a dfn that names nothing of its own but ⍺ and ⍵
};

// The unit of function fn (a dfn record or a defined function) in vec;
// false when vec is no vector of this format that fits fn.
inline bool unit_of(Ref fn, Ref vec, Unit* u) {
  const bool deffn = tw_kind(type_word(fn)) == KIND_DEFFN;
  if (!is_pocket_ref(vec) || pocket_kind(vec) != KIND_SIMPLE || pocket_etype(vec) != ET_INT32 ||
      pocket_rank(vec) != 1 || code_length(vec) < 5)
    return false;
  const uint32_t* code = code_words(vec);
  if (code[0] != BC_VERSION || bc_op(code[1]) != BC_HDR_SYSVARS || (bc_n(code[1]) & ~BC_LOCALISABLE) ||
      bc_op(code[2]) != BC_HDR_SLOTS || bc_op(code[3]) != BC_HDR_USLOTS)
    return false;
  u->sysvars = bc_n(code[1]);
  u->nsys = static_cast<uint32_t>(__builtin_popcount(u->sysvars));
  u->slots = bc_n(code[2]);
  u->shy = code[2] & 32;
  u->args_only = !deffn && (code[2] & BC_HDR_ARGS_ONLY);
  u->uslots = bc_n(code[3]);
  if (u->slots < 2 || u->slots > 4096 || u->uslots > 4096) return false;
  u->start = 4;
  u->lines = 0;
  u->list = DFR_SYMBOLS;
  if (deffn) {
    // A defined function's line table.
    if (bc_op(code[4]) != BC_LINES) return false;
    u->lines = bc_n(code[4]);
    u->start = 5 + u->lines;
    u->list = DF_LIST;
    if (u->lines != deffn_line_count(fn) || u->start >= code_length(vec)) return false;
  }
  return true;
}

// A function a compiled call may run in the same executor: a dfn or a
// defined function holding sound bytecode, called with the arguments it
// takes, nothing watching its lines.
inline bool enterable(Ref fn, bool dyadic, bool niladic, Unit* u) {
  if (!is_pocket_ref(fn)) return false;
  Ref vec;
  if (is_dfn_record(fn)) {
    if (niladic || dfn_role(fn) != 2 || (W(fn, DFR_FLAGS) & (DFF_MAGIC | DFF_STOP_MARK))) return false;
    vec = W(fn, DFR_CODE);
  } else if (tw_kind(type_word(fn)) == KIND_DEFFN && block_words(fn) > DF_CODE) {
    if (g_eng.trace_next_call || sysw(SW_DESTRUCT_Q) || !(deffn_flags(fn) & HDR_LEFT) == dyadic ||
        !(deffn_flags(fn) & HDR_RIGHT) != niladic)
      return false;
    for (uint32_t i = 0, n = deffn_line_count(fn); i < n; ++i)
      if (deffn_line_word(fn, i) & 7) return false;
    vec = W(fn, DF_CODE);
  } else {
    return false;
  }
  return unit_of(fn, vec, u);
}

}  // namespace tv::bcunit
