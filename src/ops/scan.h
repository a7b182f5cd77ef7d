// Scan (f\ and f⍀) and the scans of packed Boolean arrays.
#pragma once
#include <cstdint>

namespace tv {

// f\ (dispatcher code 66) and f⍀ (67) of the right slot. axis -1: from the
// axis slot, else the last (66) or first (67) axis; operand 0: the current
// function's word 3. Result in the result slot; the argument and the current
// function are consumed. On resume (g_eng.op_stage non-zero) it continues the
// general loop whose record is on top of the SI (ops/reduce.h line_fold_start).
// Returns the engine's action code when a defined operand is to run, else 0.
int op_scan(int axis, uint32_t operand);
// +\-style entry for idiom handlers and inverses: code 66, first entry.
void scan_direct();

// Scans of the Boolean right slot into a new result in the result slot. The
// argument has N elements in slabs of S = n×m, n the axis length and m the
// number of cells after the axis (1 when the last axis is scanned).
void bool_scan_xor(uint64_t N, uint64_t m, uint64_t S);    // ≠
void bool_scan_xnor(uint64_t N, uint64_t m, uint64_t S);   // =
void bool_scan_and(uint64_t N, uint64_t m, uint64_t S);    // ∧
void bool_scan_or(uint64_t N, uint64_t m, uint64_t S);     // ∨
void bool_scan_first(uint64_t N, uint64_t m, uint64_t S);  // <
void bool_scan_le(uint64_t N, uint64_t m, uint64_t S);     // ≤
// +: counts in the narrowest of int8, int16, int32 and float64 that holds n.
void bool_scan_count(uint64_t N, uint64_t m, uint64_t S);
// Any Boolean function by its truth table (bit 2x+y is x f y).
void bool_scan_maps(uint32_t table, uint64_t N, uint64_t m, uint64_t S);

// The index of the first bit equal to want (0 or 1) among the n bits at
// data; n when there is none. Reads no byte past the n-th bit's.
uint64_t bool_find_first(uint64_t n, const uint8_t* data, int want);

}  // namespace tv
