// Time slices of APL threads: the engine's side.
//
// The poll points (the start of a defined function's line, of a dfn's
// statement, a dfn's entry) call slice_poll() after their interrupt test,
// at a place where every value of the running thread lives in its slots,
// system words and SI and nothing is held in a native local: another
// thread may allocate while this one is switched out, so compaction may
// move every pocket. A caller that goes on reads again what it needs.
//
// A quick path that holds values in native locals never switches: it asks
// slice_due() and, when a switch is due, leaves the work to the token loop,
// whose next poll switches (the compiled-function executor gives up its
// run the same way).
//
// The threads layer sets g_slice_armed while more than one APL thread
// exists and installs the hook; with one thread the poll is one byte test.
#pragma once
#include <cstdint>

#include "platform/linkage.h"

namespace tv {

TV_LOCAL extern uint8_t g_slice_armed;
// switch_now: switch when a slice is due (true when it did); false: only
// tell whether a switch would happen now.
extern bool (*g_slice_hook)(bool switch_now);

inline bool slice_poll() {
  if (g_slice_armed) [[unlikely]]
    return g_slice_hook(true);
  return false;
}

inline bool slice_due() {
  if (g_slice_armed) [[unlikely]]
    return g_slice_hook(false);
  return false;
}

}  // namespace tv
