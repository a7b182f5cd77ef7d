// The marshalling program of a ⎕NA function.
//
// A call does not read the descriptor: ⎕NA compiles it once into a byte
// program that takes the right argument apart, converts every element into
// its native form, lays out the call's arguments, calls, and builds the APL
// result from what comes back. Operands are numbers written as a prefix byte
// and a value (NaNumber). The opcodes are listed in NaOp; narun.cpp runs
// them.
#pragma once
#include <cstdint>
#include <vector>

#include "extern/naparse.h"

namespace tv {

// Number prefixes.
enum NaNumber : uint8_t {
  NN_BYTE = 6,       // one byte follows
  NN_SHORT = 7,      // two bytes, most significant first
  NN_WORD = 8,       // four bytes
  NN_LONG = 9,       // eight bytes (the upper four 0)
  NN_VALUE = 10,     // the value of the current argument item
  NN_ELEMENTS = 11,  // the number of elements of the current argument item
};

// ORDER NaOp: narun.cpp's switch handles each.
enum NaOp : uint8_t {
  NO_END = 0,
  NO_HEADER = 1,       // register width, asynchronous flag
  NO_ARGS = 2,         // n, n flags (0: the argument is not enlisted)
  NO_FIRST_ROW = 3,    // back to argument 1
  NO_NEXT_ROW = 4,     // on to the next argument
  NO_RANK = 5,         // RANK ERROR unless the argument's rank is below 2
  NO_WIDTH = 12,       // element width
  NO_COUNT = 13,       // element count
  NO_EXTRA = 14,       // one extra element (for '0' or '#')
  NO_UTF = 15,         // UTF width, 8 or 16
  NO_TEXT = 16,        // T: no effect
  NO_CONVERT_IN = 17,  // the conversion row for input
  NO_STAGE = 18,       // make the staging area of count (+ extra) elements
  NO_COUNT_PREFIX = 19,
  NO_ZERO = 20,        // write one zero element
  NO_LOOP = 21,        // count: repeat up to the matching NO_LOOP_END
  NO_LOOP_END = 22,
  NO_ELEMENTS = 23,    // convert count elements
  NO_ALL_USED = 24,    // LENGTH ERROR unless every element was used
  NO_OUTPUT = 25,      // count: the output array of count items
  NO_BLOCK = 26,       // a block of the staging size; push its address
  NO_BLOCK_A = 27,
  NO_BLOCK_Z = 28,
  NO_BLOCK_PP = 29,
  NO_PUSH = 30,        // push the staging data by value
  NO_PUSH_INT = 31,
  NO_PUSH_CHAR = 32,
  NO_PUSH_FLOAT = 33,
  NO_PUSH_DEC = 34,
  NO_PUSH_CMPX = 35,
  NO_FILL_BLOCK = 36,  // copy the staging data into the last block
  NO_FILL_A = 37,
  NO_FILL_Z = 38,
  NO_FILL_PP = 39,
  NO_OUT_AZ = 40,
  NO_OUT_PP = 41,
  NO_PUSH_CALLBACK = 42,
  NO_BLOCK_KIND = 44,  // 1: read back after the call; 2: the library may replace it
  NO_CALL = 45,        // the result's conversion code
  NO_OUTPUT_SECTION = 46,
  NO_DESCEND = 47,     // ends a visit of the output traversal, entering what it made
  NO_NO_DESCEND = 48,
  NO_READ_BLOCK = 49,  // the next block read back becomes the staging data
  NO_CONVERT_OUT = 50,
  NO_COUNT_OUT = 51,   // '#': the count is the first native element
  NO_ZERO_OUT = 52,    // '0': the elements before the first zero
  NO_MAKE = 53,        // the output array of count elements
  NO_RESULT_A = 54,
  NO_RESULT_Z = 55,
  NO_RESULT_PP = 56,
};

// Conversion rows.
enum NaConv : uint8_t {
  CV_C1 = 0, CV_I1 = 1, CV_U1 = 2, CV_C2 = 3, CV_I2 = 4, CV_U2 = 5, CV_C4 = 6, CV_I4 = 7,
  CV_U4 = 8, CV_F4 = 9, CV_F8 = 10, CV_NONE = 11, CV_I8 = 12, CV_U8 = 13, CV_J16 = 14,
  CV_D16 = 15,
  CV_P = 16,  // an address: 8 bytes, whole numbers 0 to 2*53
  CV_ROWS = 17,
};
struct NaConvRow {
  uint8_t bytes;   // native element
  uint32_t limit;  // largest '#' count (0: none)
};
// ORDER NaConv
inline constexpr NaConvRow kNaConv[CV_ROWS] = {
    {1, 255}, {1, 255}, {1, 255}, {2, 65535}, {2, 65535}, {2, 65535}, {4, 0}, {4, 0}, {4, 0}, {4, 0},
    {8, 0},   {0, 0},   {8, 0},   {8, 0},     {16, 0},    {16, 0},    {8, 0},
};

// The conversion code of an item (CV_NONE for A, Z, PP, ∇ and structures).
uint8_t na_conversion(const NaItem* it);

// The program of a parsed descriptor. NONCE ERROR for a structure result,
// LIMIT ERROR for 256 argument words or more, DOMAIN ERROR for an array or
// modified item passed by value.
std::vector<uint8_t> na_compile(const NaParse& p);

}  // namespace tv
