// Open-addressing hash tables of 32-bit words: m slots (a power of two) of
// two int32 each, the word and its position in the table argument, the
// position −1 in an empty slot. The slot of a word v is the top bits of
// v × WORD_HASH_MULTIPLIER (shift = 32 − log2 m); a walk goes up from it,
// wrapping at the end.
#pragma once
#include <cstdint>

namespace tv {

constexpr uint32_t WORD_HASH_MULTIPLIER = 0xA92D9B4Fu;

inline uint32_t word_hash_slot(int32_t v, uint32_t shift) {
  return static_cast<uint32_t>(static_cast<uint32_t>(v) * WORD_HASH_MULTIPLIER) >> shift;
}

// Inserts the n words at x (the table cleared beforehand), the first of
// equal words kept. With `first` set, first[i] receives the position of the
// first word equal to word i, plus io. False, having done nothing, when the
// processor lacks the vector instructions (the caller walks itself).
bool wordhash_build(int32_t* slots, uint64_t m, uint32_t shift, const uint8_t* x, uint64_t n, int32_t* first,
                    int32_t io);

// Looks the p words at y up in a built table: out[j] is the position of the
// word found plus io, or miss. False, having done nothing, when the
// processor lacks the vector instructions.
bool wordhash_index(const int32_t* slots, uint64_t m, uint32_t shift, const uint8_t* y, uint64_t p, int32_t io,
                    int32_t miss, int32_t* out);

}  // namespace tv
