// Tips: when the pointer rests over an object whose Tip is not empty, the
// TipField named by the TipObj of the object, or of its nearest ancestor
// that has one, shows that text near the pointer (the window hides it
// again on a key, a button or the pointer leaving); a Tip longer than 79
// characters shows its first 79. A TipField whose text would be empty
// shows nothing.
#include <string>

#include "gui/backend/backend.h"
#include "gui/codes.h"
#include "gui/controls/controls.h"
#include "gui/nethooks.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv::gui {

namespace {

constexpr size_t kTipShown = 79;  // the characters of a Tip that are shown

int t_tipfield() { return types::kTipField; }

std::u32string text_held(uint32_t h, int code) {
  Ref v = held_value(h, code);
  return v && is_chars(v) && pocket_count(v) ? pocket_chars(v) : U"";
}

// The TipField an object's TipObj names (looked up from the object's
// parent, then from the root), or 0.
uint32_t named_tipfield(uint32_t h) {
  Ref v = held_value(h, props::kTipObj);
  if (!v || (is_chars(v) && pocket_count(v) == 0)) return 0;
  uint32_t t = object_named_from(parent_of(h), v);
  if (!t) t = object_named_from(ROOT_HANDLE, v);
  return t && entry_of(t) && type_of(t) == t_tipfield() ? t : 0;
}

void pointer_rest(uint32_t h, int x, int y) {
  if (!entry_of(h)) return;
  std::u32string text = text_held(h, props::kTip).substr(0, kTipShown);
  if (text.empty()) return;
  for (uint32_t k = h, hops = 0; k && k != ROOT_HANDLE && hops < 256; k = parent_of(k), ++hops)
    if (uint32_t t = named_tipfield(k)) {
      if (uint32_t n = native_of(t)) backend().show_tip(n, text, x, y);
      return;
    }
}

}  // namespace

[[gnu::cold]] void tips_install() { g_pointer_rest = pointer_rest; }

}  // namespace tv::gui
