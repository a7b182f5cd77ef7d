// The structural handlers in the engine's tables.
#include "engine/engine.h"
#include "base/error.h"
#include "struct/index.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/util.h"

namespace tv {

namespace {

// Fills the engine's monadic and dyadic handler tables with the structural primitives, indexed by
// these token numbers. struct_install writes the entries, and afterwards the engine reaches the
// primitives through them. Small adapters turn primitives that take flags into handlers without
// arguments, or pick between two primitives by ⎕ML. Many entries are also wrapped in scalar_refs,
// which adjusts the right argument before the call and the result after it.
enum : int {
  TOK_MATCH = 30, TOK_TALLY = 31, TOK_RHO = 32, TOK_COMMA = 33, TOK_COMMABAR = 34, TOK_IOTA = 35,
  TOK_UP = 36, TOK_DOWN = 37, TOK_TRANSPOSE = 41, TOK_ROTATE = 42, TOK_ROTATE_FIRST = 43,
  TOK_EPSILON = 44, TOK_ENCLOSE = 50, TOK_DISCLOSE = 51, TOK_SQUAD = 55, TOK_SLASH = 64,
  TOK_SLASH_BAR = 65, TOK_SLOPE = 66, TOK_SLOPE_BAR = 67,
};

// Monadic ↑ and ⊃ swap at ⎕ML 2; dyadic ⊂ is partition from ⎕ML 3; monadic
// ∊ is enlist from ⎕ML 1, type below.
int up_handler() { return quad_ml() < 2 ? prim_mix() : prim_first(); }
// ⎕ML is read at each call and not at installation, so a change to it takes effect on the next
// use.
int disclose_handler() { return quad_ml() < 2 ? prim_first() : prim_mix(); }
int partition_handler() { return quad_ml() >= 3 ? prim_partition() : prim_partitioned_enclose(); }
int enlist_handler() {
  if (quad_ml() >= 1) return prim_enlist();
  return prim_type();
}
// In these four adapters the first flag is 1 for the plain form and 0 for the first-axis form; the
// second is 0 to replicate and 1 to expand.
int replicate_handler() { return replicate_prim(1, 0); }
int replicate_first_handler() { return replicate_prim(0, 0); }
int expand_handler() { return replicate_prim(1, 1); }
int expand_first_handler() { return replicate_prim(0, 1); }

int take_handler() { return take_drop_prim(0); }
int drop_handler() { return take_drop_prim(1); }
// prim_reverse and prim_rotate hand back no code of their own, so the adapters return 0, which
// scalar_refs needs before it converts the result.
int reverse_handler() {
  prim_reverse(-1, 1);
  return 0;
}
int reverse_first_handler() {
  prim_reverse(-1, 0);
  return 0;
}
int rotate_handler() {
  prim_rotate(1);
  return 0;
}
int rotate_first_handler() {
  prim_rotate(0);
  return 0;
}

// A namespace reference or ⎕NULL as the right argument is the scalar that
// holds it; a scalar result holding one is the item itself.
template <PrimHandler F>
int scalar_refs() {
  // Must come before F, which reads the right slot; the left argument is not converted.
  ref_to_scalar(sys_slot(SLOT_RIGHT));
  int rc = F();
  // A nonzero code skips this step and is passed on unchanged.
  if (rc == 0) scalar_to_ref(sys_slot(SLOT_RESULT));
  return rc;
}

}  // namespace

// Sets just the valences listed: dyadic ⍳ and dyadic ∊, for example, keep whatever entry they had.
[[gnu::cold]] void struct_install() {
  g_prim_monadic[TOK_TALLY] = prim_tally;
  g_prim_monadic[TOK_RHO] = prim_shape;
  g_prim_dyadic[TOK_RHO] = scalar_refs<prim_reshape>;
  g_prim_monadic[TOK_COMMA] = scalar_refs<prim_ravel>;
  g_prim_dyadic[TOK_COMMA] = prim_catenate;
  g_prim_monadic[TOK_COMMABAR] = scalar_refs<prim_table>;
  g_prim_dyadic[TOK_COMMABAR] = prim_catenate_first;
  g_prim_monadic[TOK_IOTA] = prim_iota;
  g_prim_dyadic[TOK_UP] = scalar_refs<take_handler>;
  g_prim_dyadic[TOK_DOWN] = scalar_refs<drop_handler>;
  // One handler serves both valences here, as for ⌷ below, so the primitive itself has to tell
  // them apart.
  g_prim_monadic[TOK_TRANSPOSE] = g_prim_dyadic[TOK_TRANSPOSE] = scalar_refs<prim_transpose>;
  g_prim_monadic[TOK_ROTATE] = scalar_refs<reverse_handler>;
  g_prim_dyadic[TOK_ROTATE] = scalar_refs<rotate_handler>;
  g_prim_monadic[TOK_ROTATE_FIRST] = scalar_refs<reverse_first_handler>;
  g_prim_dyadic[TOK_ROTATE_FIRST] = scalar_refs<rotate_first_handler>;
  g_prim_monadic[TOK_ENCLOSE] = prim_enclose;
  g_prim_dyadic[TOK_DISCLOSE] = prim_pick;
  g_prim_monadic[TOK_SQUAD] = g_prim_dyadic[TOK_SQUAD] = scalar_refs<prim_squad>;
  g_prim_monadic[TOK_UP] = up_handler;
  g_prim_monadic[TOK_DISCLOSE] = disclose_handler;
  g_prim_monadic[TOK_DOWN] = prim_split;
  g_prim_monadic[TOK_MATCH] = prim_depth;
  g_prim_dyadic[TOK_MATCH] = prim_match;
  g_prim_dyadic[TOK_TALLY] = prim_not_match;
  g_prim_monadic[TOK_EPSILON] = enlist_handler;
  g_prim_dyadic[TOK_ENCLOSE] = partition_handler;
  g_prim_dyadic[TOK_SLASH] = scalar_refs<replicate_handler>;
  g_prim_dyadic[TOK_SLASH_BAR] = scalar_refs<replicate_first_handler>;
  g_prim_dyadic[TOK_SLOPE] = scalar_refs<expand_handler>;
  g_prim_dyadic[TOK_SLOPE_BAR] = scalar_refs<expand_first_handler>;
}

}  // namespace tv
