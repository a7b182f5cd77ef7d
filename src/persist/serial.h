// The serialised form of arrays: one record per pocket in pre-order, each
// its length word, its type word and the words its kind carries (a simple
// array its shape and data, a nested array its shape, its items' records
// following). A null reference is the word 0; a record of negative length is
// an error record. Values holding only arrays need no header block; a
// stream may start with one (kind 0), which is checked for its version.
//
// Only arrays travel here: a pocket of any other kind is DOMAIN ERROR 353
// when written and 354 when read. Reading checks every record against its
// length, the type against the shape and the counts against what is left,
// and builds nothing in the workspace's names: the caller stores the value.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ws/ws.h"

namespace tv {

// Materialises a special pocket held in a slot (none until such pockets
// exist: then the writer refuses them).
extern void (*g_serial_special_force)(Ref slot);

// Appends the records of the value in the slot to out. DOMAIN ERROR 353
// for what cannot be serialised.
void partner_write(Ref slot, std::vector<uint32_t>& out);
// The same for a value held elsewhere (it allocates nothing, so the value
// may lie outside the workspace's arena).
void partner_write_value(Ref value, std::vector<uint32_t>& out);

// Reads one value from words [*pos, n) into the slot (empty for a record of
// length 0) and advances *pos. arrays_only: an error record raises its
// event. Returns 1 when the stream held the empty header (no value read).
// Anything wrong is DOMAIN ERROR 354 (348 for a later version), with
// nothing left behind.
int partner_read(Ref slot, const uint32_t* words, size_t n, size_t* pos, bool arrays_only);

// Words of an array pocket of the type word and shape, or 0 when the type
// is not an array type or the size does not fit.
uint64_t array_pocket_words(uint32_t type, const uint32_t* shape);

}  // namespace tv
