// The type-word layouts of a machine of the other byte order, for tests that
// write what such a machine writes: each kind's fields moved by a table of
// (reversed-word bit, this machine's bit, width).
#pragma once

#include <cstdint>
#include <vector>

namespace tv::test {

struct Field {
  int from, to, width;
};
using Fields = std::vector<Field>;
inline const Fields kArrayFields{{28, 0, 4}, {24, 4, 4}, {20, 8, 4}, {19, 12, 1}, {18, 13, 1}, {17, 14, 1}, {16, 15, 1}};
inline const Fields kSymbolFields{{28, 0, 4}, {22, 4, 6}, {21, 10, 1}, {20, 11, 1}, {16, 12, 4}, {8, 16, 8}, {7, 24, 1},
                                  {5, 25, 2}, {4, 27, 1},  {3, 28, 1},  {2, 29, 1},  {1, 30, 1},  {0, 31, 1}};
inline const Fields kListFields{{28, 0, 4}, {16, 4, 12}, {4, 16, 12}, {0, 28, 4}};
inline const Fields kDeffnFields{{28, 0, 4}, {12, 4, 16}, {11, 20, 1}, {10, 21, 1}, {8, 22, 2},
                                 {6, 24, 2},  {5, 26, 1},  {4, 27, 1},  {0, 28, 4}};
inline const Fields kRecordFields{{28, 0, 4}, {20, 4, 8}, {16, 12, 4}, {15, 16, 1}, {0, 28, 4}};
inline const Fields kExtfnFields{{28, 0, 4}, {12, 4, 16}, {8, 20, 4}, {4, 24, 4}, {0, 28, 4}};
inline const Fields kHandleFields{{28, 0, 4}, {24, 4, 4}};
inline const Fields kFunctionFields{{28, 0, 4}, {24, 7, 1}, {4, 24, 4}, {0, 28, 4}};
inline const Fields kSpecialFields{{28, 0, 4}, {16, 4, 12}};
inline const Fields kTokenFields{{28, 0, 4}, {16, 4, 12}, {15, 16, 1}, {8, 17, 7}};
inline const Fields kLineFields{{31, 0, 1}, {30, 1, 1}, {29, 2, 1}, {28, 3, 1}, {24, 4, 4}, {16, 8, 8}, {0, 16, 16}};
inline const Fields kDfnFlagFields{{24, 0, 8},  {16, 8, 8},  {1, 30, 1},  {2, 29, 1},  {3, 28, 1},  {6, 25, 1}, {7, 24, 1},
                                   {8, 23, 1},  {9, 22, 1},  {10, 21, 1}, {11, 20, 1}, {12, 18, 2}, {14, 16, 2}};

// This machine's word in the other machine's bytes.
inline uint32_t to_foreign(uint32_t native, const Fields& fields) {
  uint32_t r = 0;
  for (const Field& f : fields) {
    uint32_t mask = f.width == 32 ? ~0u : (1u << f.width) - 1;
    r |= ((native >> f.to) & mask) << f.from;
  }
  return __builtin_bswap32(r);
}

}  // namespace tv::test
