// Outer product (X ∘.g Y), inner product (X f.g Y), the typed plus-times
// kernels, and the one-pass comparisons they share with the special trains
// (first index, count, any and all of a comparison).
#pragma once
#include <cstdint>

namespace tv {

// The dispatcher's case for code 68: the outer product when the derived
// function's left operand is ∘, else the inner product. On resume it
// continues the general loop whose record is on top of the SI. Returns 0, or
// the engine's action code when the call was handed to a function written in
// APL (a rewrite into index comparisons) that is now the current function.
int op_product();
// The item-loop step of the outer product's general loop (ops/dispatch.h
// item_loop_step): the dfn's value is stored and the next pair of items
// become its ⍺ and ⍵, while items are left.
bool product_item_step();
// X ∘.g Y for function inverse: code 68, first entry; the caller has set the
// slots and the current function. Returns as op_product.
int outer_direct();

// X +.× Y on simple numeric arguments (L rows of K, K rows of R) in the left
// and right slots. 1 when a kernel produced the result in the result slot
// (shape from the result accessor), 0 to decline (nothing changed).
int plus_times_select(uint32_t L, uint32_t K, uint32_t R);
// Forces the portable float64 kernel (0) or the processor's best (1).
void plus_times_force_variant(int v);
// The kernel the float64 products use: 0 portable, 1 AVX2 and FMA, 2 AVX-512.
int plus_times_variant();

// f/ X cmp Y for rank 0 or 1 arguments in the left and right slots: op is 2
// (+, a count), 15 (∨), 16 (∧), 1 (any: 1∊) or 0 (not all: 0∊); cmp a
// comparison code 19 to 24. 1 with an integer scalar in the result slot, 0
// to decline (nothing changed); LENGTH ERROR for lengths that do not agree.
int count_compare(uint32_t op, uint32_t cmp);
// The special trains on the train frame on top of the SI, for a dyadic call
// (form 2 the atop, 3 the array fork): 1 when the result is in the result
// slot, the argument slots released and the frame popped; 0 to decline.
int train_first_index(int form);
int train_count_cmp(int form);

// The first index below n where x and y differ, for items of 1, 2 and 4
// bytes; a side whose count is 1 is repeated. n when they agree.
uint64_t first_diff_bytes(uint64_t n, uint64_t nx, uint64_t ny, const void* x, const void* y);
uint64_t first_diff_halves(uint64_t n, uint64_t nx, uint64_t ny, const void* x, const void* y);
uint64_t first_diff_words(uint64_t n, uint64_t nx, uint64_t ny, const void* x, const void* y);
// Whether the first n items agree (1 also for n = 0).
inline int all_equal_bytes(uint64_t n, uint64_t nx, uint64_t ny, const void* x, const void* y) {
  return first_diff_bytes(n, nx, ny, x, y) == n;
}
inline int all_equal_halves(uint64_t n, uint64_t nx, uint64_t ny, const void* x, const void* y) {
  return first_diff_halves(n, nx, ny, x, y) == n;
}
inline int all_equal_words(uint64_t n, uint64_t nx, uint64_t ny, const void* x, const void* y) {
  return first_diff_words(n, nx, ny, x, y) == n;
}

}  // namespace tv
