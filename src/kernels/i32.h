// int32 add, subtract and multiply. Each returns true when some result
// overflowed (the results are then the wrapped ones): the caller reruns the
// call one type wider. Overflow is gathered over the loop without a branch
// per element and tested once.
#pragma once
#include <cstdint>

namespace tv {

[[nodiscard]] bool add_i32_vv(uint32_t n, const int32_t* l, const int32_t* r, int32_t* z);
[[nodiscard]] bool add_i32_sv(uint32_t n, int32_t v, const int32_t* r, int32_t* z);  // both orders
[[nodiscard]] bool add_i32_ss(int32_t a, int32_t b, int32_t* w);
[[nodiscard]] bool sub_i32_vv(uint32_t n, const int32_t* l, const int32_t* r, int32_t* z);
[[nodiscard]] bool sub_i32_vs(uint32_t n, const int32_t* l, int32_t v, int32_t* z);
[[nodiscard]] bool sub_i32_sv(uint32_t n, int32_t v, const int32_t* r, int32_t* z);
[[nodiscard]] bool sub_i32_ss(int32_t a, int32_t b, int32_t* w);
[[nodiscard]] bool mul_i32_vv(uint32_t n, const int32_t* l, const int32_t* r, int32_t* z);
[[nodiscard]] bool mul_i32_sv(uint32_t n, int32_t v, const int32_t* r, int32_t* z);  // both orders
[[nodiscard]] bool mul_i32_ss(int32_t a, int32_t b, int32_t* w);

// Packed Boolean comparisons of int32 data: op 0 is l<=r, 1 l>=r, 2 l=r.
// Bit i of the result (most significant bit first in each byte) is element i;
// the last byte is filled with zero bits. A one-element side is broadcast.
void cmp_i32_bits(int op, uint32_t n, const int32_t* l, bool la, const int32_t* r, bool ra,
                  uint8_t* z);

// Packed tolerant comparisons of doubles: op 0 l<=r, 1 l>=r, 2 l=r, each
// true also when the two are tolerantly equal under ct (same strict sign and
// |l-r| <= ct x max(|l|,|r|); where ct x max underflows, 1-min/max <= ct).
void cmp_f64_bits(int op, uint32_t n, const double* l, bool la, const double* r, bool ra, double ct,
                  uint8_t* z);

}  // namespace tv
