// Portable 8-byte transpose and the choice between variants.
#include "kernels/transpose8.h"
#include "platform/cpu.h"
#include "kernels/maxmin.h"

namespace tv {

namespace transpose8_avx {
void transpose(uint64_t* d, uint64_t ds, const uint64_t* s, uint64_t ss, uint64_t rows, uint64_t cols);
}
namespace transpose8_avx512 {
void transpose(uint64_t* d, uint64_t ds, const uint64_t* s, uint64_t ss, uint64_t rows, uint64_t cols);
}

namespace transpose8_base {

// A tile of one item: the strides go unused and are there only to give it the signature that
// tiled() wants of a Tile.
inline void tile(uint64_t* d, uint64_t ds, const uint64_t* s, uint64_t ss) { d[0] = s[0]; (void)ds, (void)ss; }
#include "kernels/transpose8_body.h"

// With N = 1 no row or column is left over for edge(); the 16 × 16 blocks alone keep reads and
// writes close together.
void transpose(uint64_t* d, uint64_t ds, const uint64_t* s, uint64_t ss, uint64_t rows, uint64_t cols) {
  tiled<1, tile>(d, ds, s, ss, rows, cols);
}

}  // namespace transpose8_base

namespace {

int detect() {
  if (platform::cpu_has(platform::Cpu::AVX512F)) return 2;
  return platform::cpu_has(platform::Cpu::AVX) ? 1 : 0;
}
// Zero until detect() has run, so a call from another file's static initialiser may still get the
// portable path.
const int g_best = detect();

}  // namespace

int transpose8_variant() { return g_best; }

bool transpose8_by(int path, uint64_t* dst, uint64_t dst_stride, const uint64_t* src, uint64_t src_stride,
                   uint64_t rows, uint64_t cols) {
  // Relies on the paths being nested: a processor with AVX-512F also has AVX, so where g_best is 2
  // path 1 runs too.
  if (path > g_best) return false;
  if (path == 2) transpose8_avx512::transpose(dst, dst_stride, src, src_stride, rows, cols);
  else if (path == 1) transpose8_avx::transpose(dst, dst_stride, src, src_stride, rows, cols);
  else transpose8_base::transpose(dst, dst_stride, src, src_stride, rows, cols);
  return true;
}

void transpose8(uint64_t* dst, uint64_t dst_stride, const uint64_t* src, uint64_t src_stride, uint64_t rows,
                uint64_t cols) {
  // Either g_best or 0, so the call below cannot be refused and its result is dropped.
  const int path = processor_kernels_enabled() ? g_best : 0;
  transpose8_by(path, dst, dst_stride, src, src_stride, rows, cols);
}

}  // namespace tv
