// The serialised form of values: one record per pocket in pre-order, each
// its length word, its type word and the words its kind carries (a simple
// array its shape and data, a nested array its shape, its items' records
// following). A null reference is the word 0; a record of negative length is
// an error record. Values holding only arrays need no header block; any
// other value starts with one (kind 0: the version, the kinds written and
// the flags of the namespaces written), which a reader checks.
//
// Namespaces travel too, outside arrays-only mode. Each is preceded by a
// back-reference record (length 7, type word 0x50D5, one word): 0 when the
// namespace itself follows, else which namespace already written it is (-1
// the last one registered, k the one k places before it), so a namespace met
// twice is written once and cycles close. A namespace's record is its
// length, type word, slot count 8 and flags; then its name as a symbol
// record (length, type word kind 1 with the name class in bits 12-15, the
// name in UTF-16, 0-terminated, padded) or the word 0; then each of its
// variables, functions, operators and references in name order, a symbol
// record followed by the value (a function by a record of length 3 and type
// word 3 and the nested vector of its lines, fixed again on reading in the
// namespace); the word 0; then its own system variables, each a symbol
// record of its ⎕-name and its value, and the word 0. Classes and their
// instances cannot be written (DOMAIN ERROR 359), nor derived functions.
//
// Reading checks every record against its length, the type against the
// shape and the counts against what is left, names for validity and system
// variables as their assignment does, and builds nothing in the workspace's
// names outside the namespaces it makes: the caller stores the value.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ws/roots.h"
#include "ws/ws.h"

namespace tv {

// Materialises a special pocket held in a slot (none until such pockets
// exist: then the writer refuses them).
extern void (*g_serial_special_force)(Ref slot);

// Appends the records of the value in the slot to out. DOMAIN ERROR 353
// for what cannot be serialised (with arrays_only, whatever is not an
// array).
void partner_write(Ref slot, std::vector<uint32_t>& out, bool arrays_only = true);
// The same for a value held elsewhere (it allocates nothing, so the value
// may lie outside the workspace's arena).
void partner_write_value(Ref value, std::vector<uint32_t>& out);

// A simple array's stream is one record: its length in words (what
// partner_simple_words gives, 0 for a value that is not a simple array
// pocket), then the words partner_write_simple writes where out points. The
// pair lets a caller put the stream straight into a pocket of its own.
uint64_t partner_simple_words(Ref value);
void partner_write_simple(Ref value, void* out);

// A namespace's names as one serialised namespace (its own system
// variables too), each name whose value cannot be written, or refers to a
// namespace outside it, left out. With copy_unnamed, a namespace outside it
// that has no name of its own (made by ⎕NS'' and assigned to a name) is
// written as one inside it: a copy goes where the names go.
std::vector<uint32_t> partner_write_names(Ref ns, bool copy_unnamed = false);
// Reads such a stream's names into namespace ns, replacing names it holds.
void partner_read_names(Ref ns, const std::vector<uint32_t>& words);

// Reads one value from words [*pos, n) into the slot (empty for a record of
// length 0) and advances *pos. arrays_only: an error record raises its
// event, and a namespace is refused. Returns 1 when the stream held the empty header (no value read).
// Anything wrong is DOMAIN ERROR 354 (348 for a later version), with
// nothing left behind.
int partner_read(Ref slot, const uint32_t* words, size_t n, size_t* pos, bool arrays_only);

// A stream of this machine that is one simple array's record, read straight
// from the n bytes at `offset` in the data of the pocket held in src_slot
// (an int8 vector) into a pocket of its own. false, with nothing done, for
// any other stream: partner_read then takes it (and says what is wrong).
bool partner_read_simple(Ref slot, Ref src_slot, size_t offset, size_t n);

// The same from n bytes written by a machine of the other byte order
// (other_order) and/or with 64-bit words (wide): the header block and every
// record (arrays, namespaces with their names, functions and system
// variables) are turned into this machine's words (type words by their
// foreign bit layout, element data by element width, names by UTF-16 unit,
// 64-bit lengths and shapes to 32 bits), then read as above. *used: the
// bytes taken. A stream that is not such records is DOMAIN ERROR 354; a
// 64-bit length or shape beyond 32 bits is LIMIT ERROR 75.
int partner_read_foreign(Ref slot, const uint8_t* bytes, size_t n, size_t* used, bool other_order, bool wide,
                         bool arrays_only);

// While one lives, a stream the readers find invalid is raised as event en
// in place of DOMAIN ERROR, with its message ("Incoming array is invalid")
// kept: component files report a body they cannot read as damaged.
class PartnerInvalidAs {
 public:
  explicit PartnerInvalidAs(int en);
  ~PartnerInvalidAs();
  PartnerInvalidAs(const PartnerInvalidAs&) = delete;
  PartnerInvalidAs& operator=(const PartnerInvalidAs&) = delete;

 private:
  int saved_;
};

// A change of space for the life of the object, bracketed by a space frame
// on the SI: an error's cut-back restores the space that was current, and
// outside the engine the frame is popped here.
class InSpace {
 public:
  explicit InSpace(Ref ns);
  ~InSpace();
  InSpace(const InSpace&) = delete;
  InSpace& operator=(const InSpace&) = delete;

 private:
  LocalRoots keep_;
};

// The system variables a namespace keeps for itself.
bool namespace_sysvar(uint32_t n);

// Words of an array pocket of the type word and shape, or 0 when the type
// is not an array type or the size does not fit.
uint64_t array_pocket_words(uint32_t type, const uint32_t* shape);

}  // namespace tv
