// Reading a token line leftwards from a byte position: the tokens passed
// over (white space, comments) and name tokens.
#pragma once
#include <array>
#include <cstdint>

#include "fndef/token.h"

namespace tv {

// The token codes skip_passed passes over.
inline constexpr std::array<bool, 256> kPassedTokens = [] {
  std::array<bool, 256> t{};
  t[TK_COMMENT] = t[TK_WHITE] = t[TK_LONG] = true;
  return t;
}();

// Past white space and comments, reading leftwards.
inline uint32_t skip_passed(const uint8_t* b, uint32_t pos) {
  while (kPassedTokens[b[pos]]) {
    if (b[pos] == TK_WHITE)
      pos -= 2;
    else if (b[pos] == TK_COMMENT)
      pos -= 3;
    else if (b[pos - 3] == TK_WHITE)  // a long one
      pos -= 5;
    else
      break;
  }
  return pos;
}

// The name token at pos (its list index), the position moved past it.
inline bool read_name_token(const uint8_t* b, uint32_t& pos, uint32_t& index) {
  const uint32_t c = b[pos];
  if (c >= TK_NAME) {
    index = c - TK_NAME;
    pos -= 1;
    return true;
  }
  if (c == TK_LONG && b[pos - 3] == TK_NAME) {
    index = static_cast<uint32_t>(b[pos - 2]) << 8 | b[pos - 1];
    pos -= 4;
    return true;
  }
  return false;
}

}  // namespace tv
