// The detokeniser: the text of a token line.
//
// Blanks are not stored in token lines, so the text's spacing is decided
// here from the kinds of adjacent tokens; control structures are indented
// from the keywords' steps. The line is only read: it is byte for byte
// unchanged afterwards, and nothing is allocated while it is written.
#pragma once
#include <cstdint>
#include <string>

#include "ws/ws.h"

namespace tv {

// Output callback: writes count characters of text, after one blank when
// blank_before is set.
using DscanPut = void (*)(void* user, const char32_t* text, uint32_t count, bool blank_before);

struct DscanOptions {
  // Structural indentation: the caller's control-structure depth, updated
  // by the line's keywords (null: no structural indentation). The line
  // starts with depth x tab_stops blanks; a label stands out to the left of
  // them.
  int32_t* indent_level = nullptr;
  uint32_t tab_stops = 4;
  // The line's own leading blanks instead (a function fixed keeping them);
  // -1: none.
  int32_t own_blanks = -1;
  // Write the tokens from this token position (0: the whole line) ...
  uint32_t start = 0;
  // ... up to this one, inclusive (0: the line's last byte).
  uint32_t end = 0;
  // When not 0, the token position whose output column is returned.
  uint32_t position = 0;
  // When set, called after each token's text is written (eol tokens are
  // passed over) with its code byte and value.
  void (*token_written)(void* user, uint8_t code, uint32_t value) = nullptr;
};

// Writes the current-layout token line `line`, whose names and constants
// are in the LineList `list` (a kind-2 list of symbol and constant nodes).
// Returns the output column at the end, or at opts.position when it names a
// token of the line.
uint32_t dscan(Ref line, Ref list, DscanPut put, void* user, const DscanOptions& opts = {});

// A DscanPut that appends to the std::u32string given as user.
void dscan_append(void* user, const char32_t* text, uint32_t count, bool blank_before);
// The whole text of a line with the current LineList (system word 36).
std::u32string dscan_text(Ref line);

}  // namespace tv
