// Compress kernels: the units of a row that a Boolean mask selects (mask
// bits most significant first, as Boolean arrays hold them), packed to the
// front of the output. Each variant is chosen once from the processor's
// features: AVX-512 compresses a whole register per step (16 int32 units
// for two mask bytes), AVX2 permutes or bit-extracts 8 units per mask byte,
// the portable loop stores 8 units per mask byte and advances by the count.
#pragma once
#include <cstdint>

namespace tv {

// Mask bytes 0 to nbytes-1 (all 8 bits of each counted) select units of
// `unit` bytes (1, 2, 4 or 8) from src, 8 per byte, appended at dst. The
// kernel writes whole vectors, so it stops while fewer than its step's
// units of room are left; it returns the mask bytes it consumed and puts
// the units it wrote in *written. The caller finishes the rest.
using SelectUnits = uint64_t (*)(void* dst, uint64_t room, const void* src, const uint8_t* mask, uint64_t nbytes,
                                 uint64_t* written);
SelectUnits select_units_kernel(unsigned unit);
// The portable kernel (a step of 8 units), whatever the processor.
SelectUnits select_units_portable(unsigned unit);

// Boolean data compressed bit by bit: `rows` rows of m bits (row r starts at
// bit r·m of src), each by the same m mask bits, written from bit 0 of dst
// (the last byte's bits past the result are 0). Returns the bits written.
uint64_t select_bit_rows(uint8_t* dst, const uint8_t* src, const uint8_t* mask, uint64_t rows, uint64_t m);

// The positions of the set bits of mask bytes 0 to nbytes-1 (all 8 bits of
// each), as int32 numbers from `first` (the position of bit 0) up, appended
// at dst. As the compress kernels, it writes whole vectors and stops while
// fewer than its step's positions of room are left; it returns the mask
// bytes it consumed and puts the positions it wrote in *written.
uint64_t mask_positions_i32(int32_t* dst, uint64_t room, const uint8_t* mask, uint64_t nbytes, int32_t first,
                            uint64_t* written);

// The set bits among the first m bits of mask.
uint64_t mask_ones(const uint8_t* mask, uint64_t m);

// The variant in use: 0 portable, 1 AVX2 with BMI2, 2 AVX-512 (with VBMI2).
// Tests force a lower one to compare the paths.
int select_variant();
void select_force_variant(int v);

}  // namespace tv
