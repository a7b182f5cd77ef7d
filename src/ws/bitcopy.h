// Copying runs of bits between Boolean data at any bit offsets. Bit order is
// the workspace's: within a byte the first element is the most significant
// bit.
#pragma once
#include <cstdint>

namespace tv {

// Copy n bits from bit offset src_bit (0-7) of byte src to bit offset dst_bit
// (0-7) of byte dst. Every other bit of the destination bytes is unchanged.
// The ranges must not overlap unless dst == src and dst_bit == src_bit.
void bits_copy(uint8_t* dst, uint32_t dst_bit, const uint8_t* src, uint32_t src_bit, uint64_t n);

}  // namespace tv
