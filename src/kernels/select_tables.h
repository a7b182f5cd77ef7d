// Tables of the compress kernels, fixed at compile time: for each mask byte
// (bits most significant first) the positions of its set bits in order, and
// their number.
#pragma once
#include <cstdint>

namespace tv::select_tables {

struct Tables {
  uint8_t index[256][8];
  uint8_t count[256];
};

constexpr Tables make() {
  Tables t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned c = 0;
    for (unsigned i = 0; i < 8; ++i)
      if (m & (0x80u >> i)) t.index[m][c++] = static_cast<uint8_t>(i);
    t.count[m] = static_cast<uint8_t>(c);
  }
  return t;
}

inline constexpr Tables kTables = make();

// Each byte's bits reversed: mask bit order (most significant first) to lane
// order (lane 0 in bit 0).
constexpr uint64_t reverse_in_bytes(uint64_t x) {
  x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  return ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
}

}  // namespace tv::select_tables
