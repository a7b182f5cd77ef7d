// The ⎕NQ methods of this subsystem: ListTypeLibs and DeleteTypeLib of the
// Root object.
#include "com/methods.h"

#include "com/tlbrec.h"
#include "base/error.h"
#include "gui/events.h"
#include "gui/nethooks.h"
#include "gui/store.h"
#include "gui/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv::com {

namespace {

constexpr int EV_LIST_TYPELIBS = 520;
constexpr int EV_DELETE_TYPELIB = 521;

// The handler that was in place before methods_install, or null.
int (*g_next_process)(uint32_t, int, bool, Ref, Ref) = nullptr;

// The message's argument after the object and the event, or 0.
Ref message_arg(Ref rec_slot) {
  // The argument is the third item, so a message of two items or fewer yields 0.
  Ref m = gui::item(slot_pocket(rec_slot), gui::RI_MESSAGE);
  return m && gui::is_nested(m) && pocket_count(m) > 2 ? gui::item(m, 2) : 0;
}

int typelib_methods_process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref work_slot) {
  if (h == gui::ROOT_HANDLE && ev == EV_LIST_TYPELIBS) {
    slot_set(work_slot, tlib_list_libraries());
    return 1;
  }
  if (h == gui::ROOT_HANDLE && ev == EV_DELETE_TYPELIB) {
    Ref a = message_arg(rec_slot);
    // A missing or non-character argument is a DOMAIN error before the rank is looked at; a
    // character scalar or matrix then gives RANK.
    if (!a || !gui::is_chars(a)) TV_SIGNAL(EN_DOMAIN, 0, "com", 300);
    if (pocket_rank(a) != 1) TV_SIGNAL(EN_RANK, 0, "com", 301);
    slot_set(work_slot, scalar_int(tlib_delete_library(pocket_chars(a))));
    return 1;
  }
  // Other events, and these two on objects other than the root, go down the chain; -1 when it ends
  // here.
  return g_next_process ? g_next_process(h, ev, enabled, rec_slot, work_slot) : -1;
}

}  // namespace

[[gnu::cold]] void methods_install() {
  // The old handler must be saved before the hook is replaced. A second call would save this
  // handler as its own successor and recurse without end; com_install's guard lets it run once.
  g_next_process = gui::g_owner_process;
  gui::g_owner_process = typelib_methods_process;
}

}  // namespace tv::com
