// The element accessor: reads the elements of any array one at a time in the
// representation a caller asks for (its kind), and builds arrays from values
// handed over one at a time. The record layout is fixed in accessor_rec.h.
//
//   LocalAccessor a;                        // or ACC_LEFT / ACC_RIGHT / ACC_RESULT
//   acc_open_want(a.ref(), slot, ET_INT32);  // registered on the slot
//   for (uint32_t i = 0; i < a->count; ++i) {
//     acc_next(a.ref());                     // a->value now holds element i
//     ...
//   }
//
// A registered accessor stays valid across allocation: compaction moves its
// cursor and data words with the pocket in its slot. Element routines are
// chosen once per array from tables indexed by (element type, kind), so a
// read costs one indirect call and no type tests.
#pragma once
#include <cstdint>

#include "ws/accessor_rec.h"
#include "ws/ws.h"

namespace tv {

// Kinds 0 to 13 are the element types.
enum AccessorKind : int32_t {
  ACC_NATURAL = 14,      // non-negative 32-bit integer (DOMAIN ERROR otherwise)
  ACC_INT_BOUNDED = 15,  // 64-bit integer of magnitude at most 4294967295
  ACC_INDEX = 16,        // non-negative 32-bit integer (INDEX ERROR when out of range)
};
constexpr uint32_t ACC_KIND_COUNT = 17;
constexpr uint32_t ACC_TYPES = ET_COUNT;

using AccRoutine = void (*)(AccessorRec* acc);
// Every element routine; AccessorRec::routine indexes this table.
extern AccRoutine g_acc_routines[];
constexpr uint32_t ACC_ROUTINE_NONE = 0;  // the do-nothing routine
constexpr uint32_t acc_read_routine(uint32_t type, uint32_t kind) {
  return 1 + type * ACC_KIND_COUNT + kind;
}
constexpr uint32_t acc_put_routine(uint32_t type, uint32_t kind) {
  return 1 + ACC_TYPES * ACC_KIND_COUNT + type * ACC_TYPES + kind;
}
constexpr uint32_t ACC_ROUTINE_COUNT = 1 + ACC_TYPES * ACC_KIND_COUNT + ACC_TYPES * ACC_TYPES;

inline AccessorRec* acc_rec(Ref acc) { return at<AccessorRec>(acc); }
// Run the accessor's element routine once.
inline void acc_next(AccessorRec* a) { g_acc_routines[a->routine](a); }
inline void acc_next(Ref acc) { acc_next(acc_rec(acc)); }
// Fills the routine table (by ws_install).
void accessor_install();

// Values in `value` by kind.
inline int32_t acc_int(const AccessorRec* a) { return static_cast<int32_t>(a->value[0]); }
inline uint8_t acc_byte(const AccessorRec* a) { return static_cast<uint8_t>(a->value[0]); }
double acc_double(const AccessorRec* a);
int64_t acc_int64(const AccessorRec* a);
void acc_set_double(AccessorRec* a, double x);
void acc_set_int64(AccessorRec* a, int64_t v);

// Opening and choosing the kind.
void acc_open(Ref acc, Ref slot, int32_t errinfo);
void acc_want(Ref acc, Ref slot, int32_t kind, int32_t errinfo);
void acc_open_info(Ref acc, Ref slot, int32_t kind, int32_t errinfo);
void acc_open_want(Ref acc, Ref slot, int32_t kind);

// Writing side: the caller fills type, rank, count, shape and kind.
void acc_alloc(Ref acc, Ref slot, int32_t errinfo);
void acc_alloc(Ref acc, Ref slot);
void acc_result_alloc();

// Positioning.
void acc_seek(Ref acc, uint32_t index, int no_run);
void acc_skip(Ref acc, uint32_t n, int forward, int no_run);
uint32_t acc_seek_index(Ref acc, const int32_t* indices);

// Errors raised through an accessor carry its error information as the
// message number once a line is executing. acc may be null.
[[noreturn]] void acc_fail(const AccessorRec* acc, int error);

// Numeric conversions with the fixed tolerances (1e-14), independent of ⎕CT.
int32_t acc_float_int(const AccessorRec* acc, double x);
int32_t acc_next_float_int(AccessorRec* acc);
int32_t acc_next_cmpx_int(AccessorRec* acc);
double acc_real_part(const AccessorRec* acc, double re, double im);
int64_t acc_float_to_int64(const AccessorRec* acc, double x);
int acc_float_to_uint(double x, uint32_t* out);
int64_t acc_float_to_bounded(const AccessorRec* acc, double x);
uint32_t acc_float_to_index(const AccessorRec* acc, double x);
double acc_dec_to_float(const AccessorRec* acc, const void* d);
int64_t acc_dec_to_int64(const AccessorRec* acc, const void* d);
uint32_t acc_dec_to_uint(const AccessorRec* acc, const void* d, int error);
uint32_t acc_dec_to_index(const AccessorRec* acc, const void* d);

// Services the accessor needs of other layers, installed by their owners.
// Materialise the special pocket in `slot` (replacing the slot's value).
extern void (*g_acc_special_force)(Ref slot);
// Resolve the selective-assignment placeholder in `slot` (replacing it).
extern void (*g_acc_stash_target)(Ref slot);
// Whether the running function admits a namespace reference as an argument.
extern bool (*g_acc_ns_admitted)();

// Item of a nested array (a simple scalar, else DOMAIN ERROR) converted to
// `kind` into out, with the checks of its own element type's reading routine.
void acc_item_to_kind(const AccessorRec* acc, uint32_t* out, int kind, Ref item);

}  // namespace tv
