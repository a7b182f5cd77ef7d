// The operator dispatcher and the operator cases it selects.
#pragma once
#include <cstdint>

namespace tv {

// Installed as the engine's operator_dispatch. Stage 0: apply the function
// value in curfn; otherwise continue the record on top of the SI with `code`.
// Returns 0 with the result (or none) in the result slot, or an action code.
int op_dispatch(int stage, uint32_t code);

// Cases of the dispatcher; they read g_op_stage.
int each_apply();
void compose_apply();
void commute_apply();
void axis_apply();

// Whether the record is an each applying its operand to the prototypes of
// empty arguments (out-of-range picks then read as the prototype).
bool in_empty_each(uint32_t record);

}  // namespace tv
