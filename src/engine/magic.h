// Functions written in APL that primitives, operators and I-beams run.
//
// A source is a constant of the program: an identity (its index in the
// program's table, or a caller's own number) and a dfn's text in UTF-8,
// lines separated by '\n', line 0 beginning "name←{". The first run in a
// workspace fixes the text; the function is kept in a cache record in system
// word SW_MAGIC_CACHE (saved and cleared with the workspace). An entry is
// found by its identity and checked against a hash of the text, so a
// workspace saved by another build never runs the wrong function: a text that
// changed is fixed again. A text that fails to fix leaves no function and is
// tried again on its next run.
//
// The function's frames, and those of dfns written in its text, are the
// primitive's work (DFF_MAGIC, engine/dfn.h): they are no levels of the SI,
// and an error while they are the newest frames is reported where the
// primitive was applied.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

struct MagicSource {
  uint32_t id;
  const char* text;
};

// The program's texts.
enum MagicId : uint32_t {
  MAGIC_FACTORS = 0,  // prime factors of a positive integer
  MAGIC_RANK_MONADIC,  // the rank operator f⍤k applied to cells, one argument
  MAGIC_RANK_DYADIC,   // the same with two arguments
  MAGIC_DERIVED_MONADIC,  // {⍺⍺ ⍵}: a derived function run in a dfn of its own (below)
  MAGIC_DERIVED_DYADIC,   // {⍺ ⍺⍺ ⍵}
  MAGIC_COUNT,
};
const MagicSource& magic_source(MagicId id);

// Applies the function of `src` to the left and right slots in place of the
// function in curfn: a dfn operator takes curfn's operands (word 3 and word
// 5). curfn is replaced; the return is the engine's action code that calls
// it (ACT_CALL). The result comes back as that of the function that asked.
int magic_fn_run(const MagicSource& src);
// The fixed function of `src` (borrowed; it lives in the cache).
Ref magic_fn(const MagicSource& src);
// How many texts were fixed since start-up (for tests).
uint64_t magic_fix_count();

// A derived function of a primitive operator, or a train, that calls a
// defined function or dfn among its operands: the operator hands that call
// to the engine and gives its value to the statement that applied it. Where
// no statement applied it (a GUI callback, a nested run from native code)
// it runs inside a dfn instead ({⍺⍺ ⍵}, or {⍺ ⍺⍺ ⍵} when the left slot
// holds an argument), whose return is that of any called function.
bool derived_calls_defined(Ref fn);
// curfn becomes that dfn's derived function on fn (held by the caller);
// the return is the engine's action that calls it (ACT_CALL).
int derived_run_in_dfn(Ref fn);

// A nested vector holding one character vector per line of a UTF-8 text.
Ref text_lines(const char* utf8);

// Display classification: 4 a simple character array, 5 a simple numeric
// array, 8 a namespace-reference scalar, 19 a dfn, 0 anything else.
int display_class(Ref v);

}  // namespace tv
