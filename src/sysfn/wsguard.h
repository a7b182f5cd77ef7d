// Conditions under which the workspace may not be cleared, loaded, copied
// or saved: state the change would destroy or could not carry into the
// file. One table of tests in a fixed order; a caller passes a mask whose
// set bits leave slots out, and the first condition that holds wins.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

namespace tv {

enum WsGuardSlot : uint32_t {
  WSG_WINDOWS = 0,        // 434 editor or trace windows beside the session
  WSG_EXTERNAL_WS = 1,    // 446
  WSG_SHARED_VARS = 2,    // 435
  WSG_SESSION_OBJECT = 3, // 436 a connection to an external object in ⎕SE
  WSG_IN_SESSION = 4,     // 437 the current space is ⎕SE
  WSG_SI_SESSION = 5,     // 438 the SI holds a frame in ⎕SE
  WSG_OLE = 6,            // 439
  WSG_THREADS = 7,        // 440 more than one APL thread
  WSG_MAPPED = 8,         // 441 mapped files
  WSG_SESSION_REFS = 9,   // 442 a name in ⎕SE refers into #
  WSG_ROOT_REFS = 10,     // 443 a name in # refers into ⎕SE
  WSG_DM_SESSION = 11,    // 463 ⎕DM refers into ⎕SE
  WSG_NATIVE_CALLS = 12,  // 444 calls to or from native code that keep the SI
  WSG_COMPILED = 13,      // 445 pendent compiled functions
  WSG_SLOTS = 14,
};

// Masks of the callers (a set bit leaves a slot out).
constexpr uint32_t wsg_only(std::initializer_list<uint32_t> slots) {
  uint32_t m = 0xFFFFFFFFu;
  for (uint32_t s : slots) m &= ~(1u << s);
  return m;
}
constexpr uint32_t WSG_MASK_EVERY = 0;
constexpr uint32_t WSG_MASK_CLEAR = wsg_only({WSG_SESSION_OBJECT, WSG_SESSION_REFS});
constexpr uint32_t WSG_MASK_QUAD_CLEAR = wsg_only({WSG_SESSION_OBJECT, WSG_SESSION_REFS, WSG_NATIVE_CALLS});
constexpr uint32_t WSG_MASK_LOAD = wsg_only({WSG_SESSION_REFS});
constexpr uint32_t WSG_MASK_SESSION_LOAD =
    wsg_only({WSG_EXTERNAL_WS, WSG_SESSION_OBJECT, WSG_IN_SESSION, WSG_SI_SESSION, WSG_THREADS, WSG_ROOT_REFS,
              WSG_DM_SESSION, WSG_NATIVE_CALLS, WSG_COMPILED});

// The message number of the first condition that holds among the slots the
// mask leaves in (0: none). The referring names of slots 9 and 10, one per
// line, go to *names when given.
int ws_guard_check(uint32_t mask, std::u16string* names = nullptr);
// The message text of a guard's number ("" for another number).
const char* ws_guard_text(int msgno);

// A test of a slot, replaceable (tests install their own; null puts the
// build's own back).
using WsGuardTest = bool (*)(std::u16string* names);
void ws_guard_set_test(uint32_t slot, WsGuardTest test);

}  // namespace tv
