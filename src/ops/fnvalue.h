// Function values, operand tests, the axis reader and the conventions every
// operator follows (its record on the SI, the stage and code registers, the
// finishing step).
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

// Dispatcher codes of function values (word 4).
enum FnCode : uint32_t {
  FC_HOLDER = 0,
  FC_ISOLATE = 1,
  FC_COMPOSE = 56,
  FC_MODASSIGN = 58,
  FC_REDUCE = 64,
  FC_REDUCE_FIRST = 65,
  FC_SCAN = 66,
  FC_SCAN_FIRST = 67,
  FC_PRODUCT = 68,
  FC_QUALIFIED = 69,
  FC_EACH = 71,
  FC_POWER = 72,
  FC_SPAWN = 73,
  FC_COMMUTE = 74,
  FC_IBEAM = 75,
  FC_FN_ARRAY = 81,
  FC_OP_ARRAY = 84,  // operators of an array of namespaces ((refs).op), in word 4 of a derived function
  FC_RANK = 85,
  FC_KEY = 89,
  FC_AXIS = 98,
  FC_DFN_ENV = 108,
  FC_WRAPPED = 140,
  FC_TRAIN = 210,
};

// Type-word bits 8-15 of a code-72 value: the kind of inverse it stands for.
constexpr uint32_t fn_inverse_valence(uint32_t tw) { return (tw >> 8) & 0xFF; }

// The dispatcher's registers are g_eng.op_stage (0 on a first entry,
// non-zero when the engine resumes an operator whose record is on top of the
// SI) and g_eng.op_code (the entry's code).

// Prepared values: A∘⍋, A∘⍒ and X∘⍳ rewrite themselves on their first call
// into a value of their own code (305, 306, 287) keeping the array in word
// 3 and a table built from it in word 5. They stand for the compose value
// they were: this gives the primitive's token (0 for any other value).
uint32_t prepared_primitive(uint32_t fn);

// A function value whose word 4 is the word *w points to.
Ref fn_pocket_from(const uint32_t* w);

// Operand tests. A missing operand is SYNTAX ERROR.
bool is_array_operand(uint32_t operand, bool niladic_rule);
inline bool operand_is_function(uint32_t operand) { return !is_array_operand(operand, false); }
bool is_dfn_env_value(Ref fn);
// The slash family bound to an array (`A/[k]`, `A⍀`): replicate, or expand
// when `expand` is set, with the array as the left argument. Returns false,
// changing nothing, when the derived function's operand is a function.
bool slash_array_operand(int last, int expand);
// A scalar namespace reference in the slot becomes a one-item nested scalar.
void enclose_if_ref(Ref slot);

// The axis slot's values minus ⎕IO into out (at most 15); the slot is
// released. Returns their number.
uint32_t read_axis_spec(uint32_t* out, uint32_t limit);
// Bit a set for every axis a; an axis met twice is INDEX ERROR.
uint32_t axis_mask(uint32_t count, const uint32_t* axes);

// The operator record on top of the SI (words 5.. references, then state).
Ref op_record();
// Mode 1: release the argument slots and curfn. Mode 0: the collected result
// (word 6 of the record on top) becomes the result and the record is popped.
void op_finish(int mode);
// The prototype item just stored in an empty nested result becomes a fill item.
void empty_result_prototype();

// Apply the function `fn` (an immediate or a function value) to what the
// left and right slots hold, as an operator applies its operand: a primitive
// runs at once; a derived function runs its operator to completion. The
// result is left in the result slot (empty when the function gave none); the
// argument slots end empty. Defined functions and dfns are NONCE ERROR here.
void op_apply(uint32_t fn);
// The same, but a dfn or defined function operand is left in curfn and the
// action code that makes the engine call it is returned (0 when applied here).
int op_apply_code(uint32_t fn);

}  // namespace tv
