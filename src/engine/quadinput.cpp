// ⎕ read as a value: evaluated input. The calling line's registers wait in a
// pending-call frame and a function frame of code 3; the engine goes back to
// the prompt, where the session reads the line with the "⎕:" prompt and runs
// it under that frame. When its last statement ends, the value comes back to
// the calling line. An error in the input leaves the frame in place and the
// prompt asks again; a bare → leaves it with the suspension it belongs to.
#include "engine/dfn.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/si.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

int quad_input_start() {
  si_push_call_frame(FN_INPUT);
  Ref f = si_push_fn_frame(FN_INPUT);
  W(f, FF_LINE) = 0;
  return ACT_TOP;
}

int quad_input_end(Ref top) {
  bool diamond = frame_class(top) == SI_DIAMOND;
  Ref res = sys_slot(SLOT_RESULT);
  if (diamond && W(top, 4)) {
    // Not the last statement of the line: shown unless shy, not returned.
    if (slot_pocket(res)) {
      Ref right = sys_slot(SLOT_RIGHT);
      slot_release(right);
      slot_pocket(right) = slot_pocket(res);
      slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
      if (!pflag(FLAG_SHY) && g_services.show_value) g_services.show_value();
    }
    slots_release_all();
    return 1;  // the next statement
  }
  LocalRoots keep(1);
  keep.set(0, slot_pocket(res));
  slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
  if (keep.get(0) && tw_kind(type_word(keep.get(0))) == KIND_SYMBOL) TV_SIGNAL(EN_VALUE, 0, "stack", 1530);
  slots_release_all();
  if (diamond) frame_pop();
  si_pop_fn_frame();
  si_pop_call_frame();
  // The calling line goes on with the value, as with any value read.
  if (!keep.get(0)) TV_SIGNAL(EN_VALUE, 0, "stack", 1531);
  slot_set(res, keep.take(0));
  pflag_set(FLAG_ONE_ITEM, true);
  return ACT_VALUE;
}

bool si_in_evaluated_input() {
  for (Ref f = si_top(); is_pocket_ref(f); f = frame_link(f)) {
    if (si_is_floor(f)) return false;
    if (frame_class(f) == SI_FUNCTION) return frame_code(f) == FN_INPUT;
    if (is_dfn_frame(f) && dfn_is_level(f)) return false;
  }
  return false;
}

}  // namespace tv
