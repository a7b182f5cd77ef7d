// ⍕ and ⎕FMT as the engine calls them. See entries.h.
#include "format/entries.h"

#include "engine/engine.h"
#include "base/error.h"
#include "format/display.h"
#include "format/quadfmt.h"
#include "sysfn/dispatch.h"
#include "ws/pocket.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr int TOKEN_FORMAT = 48;

DisplayOptions current_options() {
  DisplayOptions o;
  o.pp = int(quad_pp());
  o.pw = int(quad_pw());
  return o;
}

// The display's text may narrow later.
void result_not_squeezed() {
  const Ref r = slot_pocket(sys_slot(SLOT_RESULT));
  if (is_pocket_ref(r)) W(r, 2) &= ~POCKET_SQUEEZED;
}

}  // namespace

int format_monadic() {
  const Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && (kElementTypes[pocket_etype(v)].flags & ETF_CHAR)) {
    // Text is its own format: the same array, no copy.
    pocket_ref(v);
    slot_set(sys_slot(SLOT_RESULT), v);
    slot_release(sys_slot(SLOT_RIGHT));
    return 0;
  }
  format_value(current_options());
  result_not_squeezed();
  return 0;
}

int format_dyadic_fn() {
  format_dyadic();
  result_not_squeezed();
  return 0;
}

int quadfmt() {
  if (is_pocket_ref(slot_pocket(sys_slot(SLOT_LEFT))))
    quadfmt_dyadic();
  else
    format_matrix(current_options());
  result_not_squeezed();
  return 0;
}

[[gnu::cold]] void format_install() {
  g_prim_monadic[TOKEN_FORMAT] = format_monadic;
  g_prim_dyadic[TOKEN_FORMAT] = format_dyadic_fn;
  sysfn_install(u"FMT", quadfmt, quadfmt);
}

}  // namespace tv
