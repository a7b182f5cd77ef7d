// The experimental I-beams, 9000 to 9999: alternative kernels of primitives
// and the timing hooks. ibeam_dispatch hands every number of that range
// that has no registered row to ibeamx_dispatch.
#pragma once
#include <cstdint>

namespace tv {

// Runs the entry of an experimental number; returns the engine's action code
// (0 when the entry left its result, or none, in the result slot).
int ibeamx_dispatch(int32_t number, bool dyadic);
// Installs the dispatcher as the experimental hook of ibeam_dispatch.
void ibeamx_install();

// The timed-execute switch (9400): while it is on, ⍎ with a numeric left
// argument of passes and repetitions times the tokenising of its right
// argument, as 9401 does.
bool ibeamx_timed_execute();
// Times the tokenising of the character vector in the right slot: the left
// slot holds the number of counted passes (at most 800) and of
// repetitions per pass. The result is the vector of pass times in
// nanoseconds of the monotonic clock.
void time_expression();
// Test reset: the switch off.
void ibeamx_state_reset();

}  // namespace tv
