// Scalar functions: the table-driven monadic and dyadic drivers, their
// descriptor tables (one set per ⎕FR value) and the helpers kernels share.
//
// A function is a row (ScalarFnRow) and a run of descriptors
// (ScalarFnDescriptor) ordered from the narrowest argument type to the
// widest. The driver picks a descriptor from the arguments' element types,
// converts the arguments once into its argument type and runs its kernel
// over raw data. An integer kernel that overflows throws ScalarRestart; only
// the driver catches it, discards the partial result and reruns the call
// with the next descriptor of the run.
#pragma once
#include <cstdint>

#include "engine/state.h"
#include "ws/ws.h"

namespace tv {

// Raw operands of a kernel: a one-element operand (left_array or
// right_array false) is read from its only element every time. Boolean data
// is packed, first element in the most significant bit of each byte; a
// one-element Boolean operand is a byte 0x00 or 0xFF.
struct ScalarArgs {
  const void* left;
  const void* right;
  void* result;
  uint32_t count;
  bool left_array;
  bool right_array;
};
using ScalarKernel = void (*)(const ScalarArgs& a);
using ScalarCheck = void (*)();
using ScalarPrecheck = int (*)(uint32_t fn);
using ScalarOpPrecheck = int (*)(uint32_t fn, uint32_t ltype, uint32_t rtype);
// Whole-array reduction: 1 when the result is in place, 0 to decline.
using ScalarReduce = int (*)();
// Boolean reduction along an axis (length n >= 2) of packed bits.
using ScalarBoolReduce = void (*)(uint32_t axis, uint32_t n, uint32_t outer, uint32_t inner);

struct ScalarFnDescriptor {
  ScalarKernel kernel;        // runs every call of this descriptor
  ScalarKernel array_kernel;  // the form operators may run on raw data (null: none)
  ScalarCheck check;          // post-check (the status is cleared before the kernel)
  uint8_t arg_type;
  uint8_t result_type;
  uint8_t identity;  // 0 zero, 1 one, 2 largest float, 3 its negative, 4/5 decimal, 255 none
  uint8_t negate;    // complement the Boolean result after the kernel
  uint8_t fill;      // 0: earlier descriptors of the run stay out of the type map
  uint8_t tolerant;  // load ⎕CT/⎕DCT into scalar_ct/scalar_dct first
  uint8_t overflow_retry;
  uint8_t code_byte;  // stored: 1 when the previous descriptor is of the same run
  int32_t errinfo;
  int32_t reserved[2];
};

struct ScalarFnRow {
  int32_t last_desc;  // stored: 1 when the function has descriptors
  ScalarPrecheck precheck;
  ScalarOpPrecheck op_precheck;
  ScalarReduce reduce_kernel;
  ScalarBoolReduce bool_reduce_kernel;
  uint8_t type_map[16];
};

struct ScalarFnTables {
  ScalarFnDescriptor* dyadic;
  ScalarFnRow* dyadic_rows;
  ScalarFnDescriptor* monadic;
  ScalarFnRow* monadic_rows;
};
constexpr uint32_t DYADIC_ROWS = 25, MONADIC_ROWS = 16;

// The set in force (an engine register; ⎕FR chooses it) and the ⎕FR last
// given to set_fr_tables (0 before).
inline const ScalarFnTables& scalar_tables() { return *g_eng.fr_tables; }
inline int32_t active_fr() { return g_eng.active_fr; }
ScalarFnTables scalar_tables_binary();
ScalarFnTables scalar_tables_decimal();
uint32_t scalar_desc_count(const ScalarFnDescriptor* table);

// Start-up: index both sets and install the drivers as the handlers of the
// scalar primitives in g_prim_monadic and g_prim_dyadic. Idempotent: the
// indexing runs once per process.
void scalar_tables_init();
void build_scalar_index(ScalarFnRow* rows, uint32_t nrows, ScalarFnDescriptor* desc,
                        uint32_t ndesc);
void set_fr_tables(int32_t fr);

// The drivers (handlers of the engine's primitive tables): function code from
// curfn, arguments in the left and right slots, result in the result slot.
int scalar_monadic();
int scalar_dyadic();
// The same with the function code given (tests, operators, idioms).
int scalar_monadic_fn(uint32_t fn);
int scalar_dyadic_fn(uint32_t fn);

// A dyadic scalar function with an axis: the argument of lower rank is
// extended along the axes (from the axis slot when axes is null, else the
// 0-based list given) and the driver runs on equal shapes.
void scalar_dyadic_axis(uint32_t count, const uint32_t* axes);

// Reduction of the right argument along the 0-based axis with descriptor d
// of a table (the run may advance from it); result in the result slot. The
// argument stays in its slot.
void scalar_reduce_axis(const ScalarFnDescriptor* d, uint32_t axis);
// n elements of numeric type st (Boolean, int8, int16, int32, float64) at
// s converted to type dt at d, or characters to wider characters; a value a
// Boolean cannot hold is DOMAIN ERROR.
void scalar_convert(uint32_t st, const void* s, uint32_t dt, void* d, uint32_t n);
// Outer product ∘.f of the left and right slots with descriptor d (the
// accessors need not be open); the result accessor holds the result's rank,
// shape and count. An integer kernel that overflows throws ScalarRestart.
void scalar_outer(const ScalarFnDescriptor* d);
// Inner product f.g of the left and right slots (a one-element argument is
// extended along the inner axis); the result accessor holds the result's
// rank, shape and count. Overflow moves g or f one type wider and reruns.
void scalar_inner(const ScalarFnDescriptor* f, const ScalarFnDescriptor* g);
// The identity scalar of a descriptor into the right slot (releasing it).
void scalar_identity(const ScalarFnDescriptor* d);
// Whole-array reductions of + × ⌈ ⌊ (rows' reduce_kernel).
int reduce_all_plus();
int reduce_all_times();
int reduce_all_times_dec();
int reduce_all_max();
int reduce_all_min();

// Conformability of the open left and right accessors; sets the result
// accessor's count, rank and shape. RANK ERROR arith 94, LENGTH ERROR arith 96.
void scalar_conform();

// The restart of the current attempt in the next wider descriptor.
struct ScalarRestart {};
[[noreturn]] void scalar_overflow_restart();

// Tolerances of the running tolerant kernel.
extern double scalar_ct;
extern uint32_t scalar_dct[4];
// Loads ⎕CT and ⎕DCT into them (⎕CT from ⎕DCT when ⎕FR is 1287).
void scalar_load_tolerance();
// 1 while a careful float division runs.
extern int careful_division_active;

// Post-checks.
void check_fp_domain();
void check_fp_restart();
void check_dec_restart();
void check_dec_domain();
void check_fp_finite();
void check_dec_finite();
void check_dec_finite_always();
void check_fp_finite_squeeze();
void check_dec_finite_squeeze();
// Scans for imported data: DOMAIN ERROR at the first infinity or NaN.
void check_finite_array(Ref pocket, uint32_t count);
void check_finite_doubles(uint32_t count, const double* d);
void check_finite_decimals(uint32_t count, const void* d);

// acc_want of the left and right accessors (on their slots) with kind and
// error information 0; nothing when the result count is 0.
void acc_want_both(int32_t kind);

// Complement ceil(count/32) words of Boolean data.
void result_bits_not(void* data, uint32_t count);

// The fast path of dyadic + - x; 1 when the result is in the result slot.
int int_kernel_fast(uint32_t fn);
// Tests turn the fast path off to compare it with the descriptor path.
extern bool g_scalar_fast_path;

// Boolean result of the result accessor's shape filled with one value.
int fill_boolean(int v);
inline int fill_ones() { return fill_boolean(1); }
inline int fill_zeros() { return fill_boolean(0); }

}  // namespace tv
