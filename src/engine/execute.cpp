// ⍎: the text is tokenised into a line of its own under a function frame of
// code 4, so the calling line's state stays on the SI; when the line has
// finished, the frame is popped and the calling line continues with the
// result. Nothing nests on the machine stack.
#include "engine/engine.h"
#include "base/error.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "ws/pocket.h"
#include "ws/roots.h"

namespace tv {

namespace {

// Variants: 0 plain ⍎; 2 the line must give a result and is run as where
// one is required; 3 the line must give a result but is run as where none
// is. Variants 2 and 3 signal event 85 when there is no result.
int execute_variant(uint32_t variant) {
  Ref r = slot_pocket(sys_slot(SLOT_RIGHT));
  uint32_t t = type_word(r);
  if (tw_kind(t) != KIND_SIMPLE || !(kElementTypes[tw_etype(t)].flags & ETF_CHAR))
    TV_SIGNAL(EN_DOMAIN, 0, "stack", 1635);
  if (tw_rank(t) > 1) TV_SIGNAL(EN_RANK, 0, "stack", 1644);
  if (pocket_count(r) == 0) {
    slot_release(sys_slot(SLOT_RIGHT));
    slot_release(sys_slot(SLOT_RESULT));
    if (variant) TV_SIGNAL(EN_NO_RESULT, 0, "stack", 1652);
    return ACT_RETURN;  // no result
  }
  return execute_push(variant);
}

int execute_monadic() { return execute_variant(0); }

}  // namespace

int execute_ibeam() {
  Ref a = slot_pocket(sys_slot(SLOT_LEFT));
  if (!a) TV_SIGNAL(EN_SYNTAX, 23, "stack", 1606);
  if (pocket_rank(a) != 0) TV_SIGNAL(EN_RANK, 41, "stack", 1607);
  uint32_t t = type_word(a);
  double x = -1;
  if (tw_kind(t) == KIND_SIMPLE) {
    const void* d = wp(pocket_data(a));
    switch (tw_etype(t)) {
      case ET_BOOLEAN: x = (*static_cast<const uint8_t*>(d) >> 7) & 1; break;
      case ET_INT8: x = *static_cast<const int8_t*>(d); break;
      case ET_INT16: x = *static_cast<const int16_t*>(d); break;
      case ET_INT32: x = *static_cast<const int32_t*>(d); break;
      case ET_FLOAT64: x = *static_cast<const double*>(d); break;
      default: break;
    }
  }
  if (x != 0 && x != 1) TV_SIGNAL(EN_DOMAIN, 41, "stack", 1607);
  slot_release(sys_slot(SLOT_LEFT));
  return execute_variant(x == 1 ? 3 : 2);
}

int execute_push(uint32_t variant) {
  Ref f = si_push_fn_frame(FN_EXECUTE);
  W(f, FF_LINE) = variant;
  if (variant == 2) pflag_set(FLAG_RESULT_REQUIRED, true);
  if (variant == 3) pflag_set(FLAG_RESULT_REQUIRED, false);
  if (!g_services.scan_line) TV_SIGNAL(EN_NONCE, 0, "stack", 1720);
  int rc;
  if (Ref space = g_ns_code_space ? g_ns_code_space() : 0) {
    // The names are made as the running code's own: in its space, which a
    // space frame gives back after the scan (or to the error path).
    LocalRoots keep(1);
    keep.hold(0, space);
    si_push_space_frame();
    ns_switch(keep.get(0));
    rc = g_services.scan_line();
    si_pop_space_frame();
  } else {
    rc = g_services.scan_line();
  }
  slot_release(sys_slot(SLOT_RIGHT));
  if (rc == -2) TV_SIGNAL(EN_LIMIT, 0, "stack", 1728);
  if (rc == -3) TV_SIGNAL(EN_DOMAIN, 0, "stack", 1731);
  Ref line = token_line();
  token_ptr() = line + 16 + W(line, 3) - 1;
  return 1;  // run the new line from its end
}

[[gnu::cold]] void execute_install() { g_prim_monadic[47] = execute_monadic; }

}  // namespace tv
