// Niladic system names (⎕A ⎕AI ⎕TS ⎕OFF ...) and ⎕DL.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

// The engine's niladic_value: the value of the name with that ⎕-name code
// in the result slot. Returns 0.
int niladic_value(uint32_t code);
// Layers that own a niladic name's value install it here by code (a new
// reference); until then the name is NONCE ERROR.
constexpr uint32_t NILADIC_CODES = 64;
extern Ref (*g_niladic_owners[NILADIC_CODES])();
// Run before ⎕OFF leaves the interpreter with its exit code.
extern void (*g_quad_off_hook)(int code);
// The start of the connect and processor times of ⎕AI.
void niladic_start_clocks();

// ⎕DL: waits on the monotonic clock; the interrupt key ends the wait.
int quaddl();

}  // namespace tv
