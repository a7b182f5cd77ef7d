// Portable compress kernels and the choice between variants.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#include "kernels/select.h"
#include "platform/cpu.h"

#include <bit>
#include <cstring>

#include "kernels/select_tables.h"

namespace tv {

namespace select_avx2 {
SelectUnits units(unsigned unit);
uint64_t bit_rows(uint8_t* dst, const uint8_t* src, const uint8_t* mask, uint64_t rows, uint64_t m);
uint64_t ones(const uint8_t* mask, uint64_t nbytes);
uint64_t positions(int32_t* dst, uint64_t room, const uint8_t* mask, uint64_t nbytes, int32_t first, uint64_t* written);
}  // namespace select_avx2
namespace select_avx512 {
SelectUnits units(unsigned unit);
uint64_t positions(int32_t* dst, uint64_t room, const uint8_t* mask, uint64_t nbytes, int32_t first, uint64_t* written);
}

namespace select_base {

using select_tables::kTables;

// Every unit of the byte stored (unselected ones are overwritten by the
// next selected one); the output advances by the count.
template <class T>
uint64_t units(void* dst, uint64_t room, const void* src, const uint8_t* mask, uint64_t nbytes, uint64_t* written) {
  // Units move through memcpy, so neither src nor dst needs to be aligned for T.
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint64_t j = 0, out = 0;
  // Each pass stores eight units whatever the count, so eight must still fit. Because out grows by
  // at most eight after that check, it never passes room and the unsigned subtraction cannot wrap.
  for (; j < nbytes && room - out >= 8; ++j, s += 8 * sizeof(T)) {
    const unsigned mb = mask[j];
    T v[8];
    // Index entries past the count are 0, so they re-read the group's first unit. Mask byte 0xA0
    // has index 0, 2, 0, ... and count 2: units 0 and 2 are stored, then six copies of unit 0, and
    // the next store starts at the third slot.
    for (unsigned i = 0; i < 8; ++i) std::memcpy(&v[i], s + sizeof(T) * kTables.index[mb][i], sizeof(T));
    std::memcpy(d + sizeof(T) * out, v, sizeof v);
    out += kTables.count[mb];
  }
  *written = out;
  return j;
}

// Packs the bits of v under mk into the low end of the result, in order. mk & (0 - mk) isolates
// the lowest mask bit and mk &= mk - 1 drops it, so the loop runs once per set bit. With v = 1010
// and mk = 1100 in binary, the result is 10.
inline uint64_t extract(uint64_t v, uint64_t mk) {
  uint64_t r = 0;
  for (uint64_t bit = 1; mk; bit <<= 1, mk &= mk - 1)
    if (v & mk & (0 - mk)) r |= bit;
  return r;
}
#define EXTRACT(v, mk) extract(v, mk)
#define COUNT(mk) std::popcount(mk)
#include "kernels/select_body.h"
#undef EXTRACT
#undef COUNT

}  // namespace select_base

namespace {

int detect() {
  using platform::Cpu, platform::cpu_has;
  const bool avx2 = cpu_has(Cpu::AVX2) && cpu_has(Cpu::BMI2) && cpu_has(Cpu::POPCNT);
  // AVX-512 also requires the AVX2 set, because variant 2 still calls select_avx2 for bit rows and
  // for counting ones.
  if (avx2 && platform::cpu_has(platform::Cpu::AVX512F) && platform::cpu_has(platform::Cpu::AVX512BW) &&
      platform::cpu_has(platform::Cpu::AVX512VL) && platform::cpu_has(platform::Cpu::AVX512VBMI2))
    return 2;
  return avx2 ? 1 : 0;
}
int g_variant = detect();

}  // namespace

int select_variant() { return g_variant; }
void select_force_variant(int v) {
  // The limit comes from detect(), not from g_variant, so a variant forced down can be raised
  // again, yet never above what the processor supports.
  const int best = detect();
  g_variant = v < best ? v : best;
}

SelectUnits select_units_kernel(unsigned unit) {
  if (g_variant == 2) return select_avx512::units(unit);
  if (g_variant == 1) return select_avx2::units(unit);
  return select_units_portable(unit);
}

SelectUnits select_units_portable(unsigned unit) {
  switch (unit) {
    case 1: return select_base::units<uint8_t>;
    case 2: return select_base::units<uint16_t>;
    case 4: return select_base::units<uint32_t>;
    default: return select_base::units<uint64_t>;
  }
}

uint64_t select_bit_rows(uint8_t* dst, const uint8_t* src, const uint8_t* mask, uint64_t rows, uint64_t m) {
  if (g_variant >= 1) return select_avx2::bit_rows(dst, src, mask, rows, m);
  return select_base::bit_rows_body(dst, src, mask, rows, m);
}

uint64_t mask_positions_i32(int32_t* dst, uint64_t room, const uint8_t* mask, uint64_t nbytes, int32_t first,
                            uint64_t* written) {
  if (g_variant == 2) return select_avx512::positions(dst, room, mask, nbytes, first, written);
  if (g_variant == 1) return select_avx2::positions(dst, room, mask, nbytes, first, written);
  // Each byte's eight positions stored, the output advanced by its count.
  uint64_t j = 0, out = 0;
  for (; j < nbytes && room - out >= 8; ++j) {
    const unsigned mb = mask[j];
    // With first = 100, byte j = 2 starts at position 116, so mask byte 0x81 appends 116 and 123.
    const int32_t base = first + static_cast<int32_t>(8 * j);
    for (unsigned i = 0; i < 8; ++i) dst[out + i] = base + select_base::kTables.index[mb][i];
    out += select_base::kTables.count[mb];
  }
  *written = out;
  return j;
}

uint64_t mask_ones(const uint8_t* mask, uint64_t m) {
  const uint64_t whole = m / 8;
  uint64_t n = 0, j = 0;
  if (g_variant >= 1) {
    n = select_avx2::ones(mask, whole);
    j = whole;
  }
  for (; j < whole; ++j) n += static_cast<uint64_t>(std::popcount(mask[j]));
  // Keeps only the top m % 8 bits of the last byte: for m = 11 the shift gives 0x1FE0, whose low
  // byte 0xE0 covers three bits. When m is a multiple of 8 the byte at whole is not read, as it
  // may lie past the mask.
  if (m % 8) n += static_cast<uint64_t>(std::popcount(static_cast<uint8_t>(mask[whole] & (0xFF00u >> (m % 8)))));
  return n;
}

}  // namespace tv
