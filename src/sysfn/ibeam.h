// The I-beam operator ⌶: its left operand is a number, and the derived
// function reaches the internal service registered under that number.
//
// A service reads the left and right slots (the left one is empty for a
// monadic call) and leaves its result, if any, in the result slot. The
// dispatcher checks the operand and the valence the service was registered
// with, and releases the arguments and the derived function afterwards.
//
// Numbers with no service registered yet are NONCE ERROR when the system
// knows them (their owner has not installed the service, or it needs a
// platform this system does not have), DOMAIN ERROR (message 5) otherwise.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

using IbeamService = void (*)(bool dyadic);

enum IbeamValence : uint8_t {
  IBEAM_EITHER = 0,
  IBEAM_MONADIC = 1,  // a left argument is SYNTAX ERROR, message 24
  IBEAM_DYADIC = 2,   // no left argument is SYNTAX ERROR, message 23
};

// Install the service of an I-beam number (replacing any earlier one).
void ibeam_register(int32_t number, IbeamService service, IbeamValence valence = IBEAM_EITHER);
// The experimental I-beams, 9000 to 9999, that have no service registered:
// the number is passed on; the return is the engine's action code (0 when
// the service left its result, or none, in the result slot).
extern int (*g_ibeam_experimental)(int32_t number, bool dyadic);

// The operator dispatcher's case for ⌶ (the derived function in curfn).
int ibeam_dispatch();
// Installs the services that live in the dispatcher itself. Idempotent.
void ibeam_install();
// The diagnostic I-beams (16, 1234, 4074, 4454, 49374).
void ibeam_diag_install();
// The memory diagnostics: the pocket-header dump (2001).
void ibeam_memdiag_install();

// Helpers for services: the first element of a value as a 32-bit integer
// (DOMAIN ERROR when it is not a near-integer number or there is none).
int32_t ibeam_int_of(Ref value);
// Leave a plain truth value (the shared scalars) in the result slot.
void ibeam_result_bool(bool b);

// The previous number of the stored-number service; a test's reset.
void ibeam_state_reset();

}  // namespace tv
