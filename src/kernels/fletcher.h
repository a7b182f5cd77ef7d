// Processor-feature kernel: the blocks of the component-file checksum.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tv {

// The checksum's sums over whole blocks: each block folds s1 and s2 (the
// high 16 bits added to the low) and then adds 181 four-byte words, each as
// two big-endian 16-bit halves (s1 += half; s2 += s1). n blocks of 724 bytes
// from p. Every path gives the same sums.
void fletcher_blocks(uint32_t* s1, uint32_t* s2, const uint8_t* p, size_t n);

// A run of m words (m at most 180) with no fold among them: each word's two
// halves added to s1, and s1 to s2 after each. false, doing nothing, where
// the processor has no vector path for it (or processor kernels are off).
bool fletcher_run(uint32_t* s1, uint32_t* s2, const uint8_t* p, size_t m);

// The same by one path (0 portable, 1 SSE2, 2 AVX2, 3 AVX-512 with VNNI);
// false, doing nothing, when the processor lacks it. For tests and
// benchmarks.
bool fletcher_blocks_by(int path, uint32_t* s1, uint32_t* s2, const uint8_t* p, size_t n);

}  // namespace tv
