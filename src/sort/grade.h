// Grading and sorting: monadic and dyadic ⍋ and ⍒, the value sort of the
// sort idioms, and find (⍷).
//
// A grade is the permutation of first-axis indices that puts the major cells
// in ascending (grade up) or descending (grade down) order; cells compare
// element by element in ravel order. Every grade is stable in both
// directions: equal cells keep their index order. −0 equals 0 everywhere.
//
// Other subsystems grade from inside their own work through grade_into: the
// state of one call is a GradeState built by the caller, nothing is shared
// between calls and no workspace memory is allocated, so the data pointer
// stays valid for the whole call.
#pragma once
#include <cstdint>

#include "ws/types.h"

namespace tv {

// The token codes of ⍒ and ⍋ (the engine's tables are indexed by them).
inline constexpr uint32_t TOK_GRADE_DOWN = 39, TOK_GRADE_UP = 40;

struct GradeState {
  int32_t direction = 1;       // +1 grade up, -1 grade down
  uint32_t etype = ET_INT32;   // element type of the data
  uint32_t cells = 0;          // number of major cells (n)
  uint32_t row_length = 1;     // elements per cell
  const void* data = nullptr;  // the cells, ravel order (Boolean: bits, first element in the top bit)
};

// Writes the grade of the cells, 0-based plus origin, into out[0..cells).
// Chooses counting, radix or comparison sorting itself. Element types
// without an order signal DOMAIN ERROR (complex, rats; int64 and nested
// with cells of more than one element when two cells are compared; nested
// vectors). Work areas are host memory, released on every exit.
void grade_into(const GradeState& g, int32_t* out, int32_t origin);

// The comparison path alone, over entries already in out (0-based indices of
// cells): sorts them in place by the cells they index, ties by index.
void grade_compare(const GradeState& g, int32_t* out, uint32_t count);

// Monadic ⍋ and ⍒: argument in the right slot, index vector (origin ⎕IO) in
// the result slot. grade_main is their common driver.
int prim_grade_up();
int prim_grade_down();
void grade_main(int32_t direction);

// Dyadic ⍋ and ⍒: collating array in the left slot, characters in the right.
int prim_grade_up_collate();
int prim_grade_down_collate();
// The derived function A∘⍋ or A∘⍒ prepared with its translation table
// (function codes FC_GRADE_PREPARED_UP and _DOWN), in curfn.
int grade_prepared(int32_t direction);
constexpr uint32_t FC_GRADE_PREPARED_UP = 305, FC_GRADE_PREPARED_DOWN = 306;

// The value sort behind {⍵[⍋⍵]} and {⍵[⍒⍵]} and their row forms: sorts the
// major cells of the right slot's array into the result slot and returns 1,
// or returns 0 (nothing changed) when it has no method for the element type
// (complex, decimal, rats, cells that are not 1, 2, 4 or 8 bytes). Applies no
// size thresholds. RANK ERROR for a scalar, DOMAIN ERROR for nested arrays.
int sort_values(int32_t direction);

// Dyadic ⍷: pattern in the left slot, array in the right.
int prim_find();

// Registers ⍋, ⍒ and ⍷ in the engine's tables.
void sort_install();

// Set by the .NET layer: the grade of a nested array of references to .NET
// objects (the right slot) into the result slot; false when it holds none.
extern bool (*g_grade_refs)(int32_t direction);

}  // namespace tv
