// Dfn records as values and as frames: their lines and their names.
#include "engine/dfn.h"

#include "engine/si.h"
#include "fndef/deffn.h"
#include "ws/pockutil.h"

namespace tv {

Ref dfn_record_new(uint32_t role) {
  Ref r = record_new(20, DFR_RECORD_WORDS - 5, DFR_SLOTS);
  W(r, 2) = DFN_TYPE_WORD;
  W(r, DFR_FLAGS) = role | DFF_CREATED;
  return r;
}

uint32_t dfn_body_line(Ref body, uint32_t pos) {
  if (!is_token_block(body)) return 0;
  uint32_t lo = 0, hi = block_line_count(body);
  if (hi == 0) return 0;
  --hi;
  // The first line whose last byte is at or after pos.
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (block_line_end(body, mid) < pos)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

uint32_t dfn_line_count(Ref d) {
  Ref body = W(d, DFR_BODY);
  return dfn_body_line(body, W(d, DFR_CLOSE)) - dfn_body_line(body, W(d, DFR_OPEN)) + 1;
}

uint32_t dfn_current_line(Ref frame, Ref top) {
  Ref body = W(frame, DFR_BODY);
  if (!top) top = si_top();
  // The innermost position in this body held by a frame above it: where it
  // called them.
  uint32_t pos = 0;
  for (Ref f = top; is_pocket_ref(f) && f != frame; f = W(f, 3)) {
    if (frame_class(f) == SI_FUNCTION && W(f, FF_SAVED_LINE) == body) pos = W(f, FF_SAVED_OFFSET);
    if (is_dfn_frame(f) && W(f, DFR_CALLER_LINE) == body) pos = W(f, DFR_CALLER_OFFSET);
  }
  if (!pos) {
    // Where it runs now, or its current statement.
    bool running = !(W(frame, DFR_FLAGS) & DFF_SUSPENDED) && frame == si_top() && token_line() == body;
    pos = running ? token_ptr() - body + 1 : W(frame, DFR_CURRENT);
  }
  uint32_t open = dfn_body_line(body, W(frame, DFR_OPEN));
  uint32_t at = dfn_body_line(body, pos);
  return at > open ? at - open : 0;
}

std::u32string dfn_display_name(Ref d) {
  Ref name = W(d, DFR_NAME);
  if (is_pocket_ref(name)) return pocket_chars(name);
  return U"{}";
}

}  // namespace tv
