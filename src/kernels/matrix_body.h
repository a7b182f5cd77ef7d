// Body of the + - x kernel matrix, compiled once per instruction-set variant
// (included by intmatrix.cpp and intmatrix_avx2.cpp inside their own
// namespace, under their own target options).
//
// Requires: <cstdint>, <utility>, intmatrix.h and fpu.h included before.

template <int T> struct MatT;
template <> struct MatT<2> { using type = int8_t; };
template <> struct MatT<3> { using type = int16_t; };
template <> struct MatT<4> { using type = int32_t; };
template <> struct MatT<5> { using type = double; };

// Integer cells: computed at a width that holds every exact result, the
// misfits OR-ed into one word, tested after the loop.
template <int F, int S, class L, class R, class Z>
uint32_t mat_kernel(uint32_t n, const void* lv, const void* rv, void* zv) {
  const L* __restrict lp = static_cast<const L*>(lv);
  const R* __restrict rp = static_cast<const R*>(rv);
  Z* __restrict zp = static_cast<Z*>(zv);
  if constexpr (std::is_same_v<Z, double>) {
    const double l0 = static_cast<double>(lp[0]);
    const double r0 = static_cast<double>(rp[0]);
    const bool checks = std::is_same_v<L, double> || std::is_same_v<R, double>;
    if (checks) fpu_overflow_take();
    for (uint32_t i = 0; i < n; ++i) {
      double a = S == FORM_SV ? l0 : static_cast<double>(lp[i]);
      double b = S == FORM_VS ? r0 : static_cast<double>(rp[i]);
      zp[i] = F == 2 ? a + b : F == 3 ? a - b : a * b;
    }
    return checks ? fpu_overflow_take() : 0;
  } else if constexpr (sizeof(Z) < 4 || F != 4) {
    // Narrow results in 32 bits; int32 + and - in wrapping 32-bit arithmetic
    // with the sign rule (overflow iff both operands differ in sign from the
    // sum, or for - the operands differ in sign and the result from a).
    const int32_t l0 = lp[0];
    const int32_t r0 = rp[0];
    uint32_t bad = 0;
    for (uint32_t i = 0; i < n; ++i) {
      int32_t a = S == FORM_SV ? l0 : static_cast<int32_t>(lp[i]);
      int32_t b = S == FORM_VS ? r0 : static_cast<int32_t>(rp[i]);
      if constexpr (sizeof(Z) < 4) {
        int32_t w = F == 2 ? a + b : F == 3 ? a - b : a * b;
        zp[i] = static_cast<Z>(w);
        bad |= static_cast<uint32_t>(w != static_cast<Z>(w));
      } else {
        uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
        uint32_t w = F == 2 ? ua + ub : ua - ub;
        zp[i] = static_cast<int32_t>(w);
        bad |= F == 2 ? (ua ^ w) & (ub ^ w) : (ua ^ ub) & (ua ^ w);
      }
    }
    if constexpr (sizeof(Z) < 4) return bad;
    else return bad >> 31;
  } else {
    // int32 x: the low 32 bits of the product are stored; the product in
    // double precision (exact below 2^53, far out of range beyond) decides
    // whether it fitted.
    const int32_t l0 = lp[0];
    const int32_t r0 = rp[0];
    uint32_t bad = 0;
    for (uint32_t i = 0; i < n; ++i) {
      int32_t a = S == FORM_SV ? l0 : static_cast<int32_t>(lp[i]);
      int32_t b = S == FORM_VS ? r0 : static_cast<int32_t>(rp[i]);
      zp[i] = static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
      double p = static_cast<double>(a) * static_cast<double>(b);
      bad |= static_cast<uint32_t>(p < -2147483648.0) | static_cast<uint32_t>(p > 2147483647.0);
    }
    return bad;
  }
}

constexpr uint32_t MATRIX_CELLS = 288;

template <uint32_t C>
constexpr IntKernelCell mat_cell() {
  constexpr int F = 2 + static_cast<int>(C / 96);
  constexpr int S = static_cast<int>(C / 32 % 3);
  constexpr int A = static_cast<int>(C / 16 % 2);
  constexpr int LT = 2 + static_cast<int>(C / 4 % 4);
  constexpr int RT = 2 + static_cast<int>(C % 4);
  constexpr int Z0 = LT > RT ? LT : RT;
  if constexpr (A == 1 && Z0 == 5) {
    return {nullptr, 0};
  } else {
    constexpr int Z = A == 0 ? Z0 : Z0 + 1;
    if constexpr (F == 4 && A == 0 && LT == RT && LT < 4) {
      return {nullptr, static_cast<uint32_t>(Z)};
    } else {
      return {&mat_kernel<F, S, typename MatT<LT>::type, typename MatT<RT>::type,
                          typename MatT<Z>::type>,
              static_cast<uint32_t>(Z)};
    }
  }
}

template <uint32_t... C>
constexpr auto mat_table(std::integer_sequence<uint32_t, C...>) {
  return std::array<IntKernelCell, sizeof...(C)>{mat_cell<C>()...};
}

inline const std::array<IntKernelCell, MATRIX_CELLS> kMatrix =
    mat_table(std::make_integer_sequence<uint32_t, MATRIX_CELLS>{});
