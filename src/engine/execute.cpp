// ⍎: the text is tokenised into a line of its own under a function frame of
// code 4, so the calling line's state stays on the SI; when the line has
// finished, the frame is popped and the calling line continues with the
// result. Nothing nests on the machine stack.
#include "engine/engine.h"
#include "engine/error.h"
#include "engine/si.h"
#include "ws/pocket.h"

namespace tv {

namespace {

int execute_monadic() {
  Ref r = slot_pocket(sys_slot(SLOT_RIGHT));
  uint32_t t = type_word(r);
  if (tw_kind(t) != KIND_SIMPLE || !(kElementTypes[tw_etype(t)].flags & ETF_CHAR))
    TV_SIGNAL(EN_DOMAIN, 0, "stack", 1635);
  if (tw_rank(t) > 1) TV_SIGNAL(EN_RANK, 0, "stack", 1644);
  if (pocket_count(r) == 0) {
    slot_release(sys_slot(SLOT_RIGHT));
    slot_release(sys_slot(SLOT_RESULT));
    return ACT_RETURN;  // no result
  }
  return execute_push();
}

}  // namespace

int execute_push() {
  Ref f = si_push_fn_frame(FN_EXECUTE);
  W(f, FF_LINE) = 0;
  if (!g_services.scan_line) TV_SIGNAL(EN_NONCE, 0, "stack", 1720);
  int rc = g_services.scan_line();
  slot_release(sys_slot(SLOT_RIGHT));
  if (rc == -2) TV_SIGNAL(EN_LIMIT, 0, "stack", 1728);
  if (rc == -3) TV_SIGNAL(EN_DOMAIN, 0, "stack", 1731);
  Ref line = token_line();
  token_ptr() = line + 16 + W(line, 3) - 1;
  return 1;  // run the new line from its end
}

void execute_install() { g_prim_monadic[47] = execute_monadic; }

}  // namespace tv
