// Scalar functions: the table-driven monadic and dyadic drivers, their
// descriptor tables (one set per ⎕FR value) and the helpers kernels share.
//
// A function is a row (ScalarFnRow) and a run of descriptors
// (ScalarFnDescriptor) ordered from the narrowest argument type to the
// widest. The driver picks a descriptor from the arguments' element types,
// converts the arguments once into its argument type and runs its kernel
// over raw data.
//
// Kernels have no side effects: they read their operands and the ScalarEnv
// the driver filled, write the result area, and report through the
// KernelStatus they return. They never signal, release, allocate or read a
// system variable, so a call can run on any thread and a call may be split
// into shares whose statuses are merged (kernel_status_merge). Only the
// driver, on the interpreter thread, acts on a status: it releases the
// partial result and reruns the call with the next descriptor of the run,
// or signals the error the kernel named.
#pragma once
#include <cstdint>

#include "engine/state.h"
#include "ws/ws.h"

namespace tv {

// What a kernel may read besides its operands, loaded by the driver before
// the call (scalar_env_load).
struct ScalarEnv {
  double ct = 1e-14;                         // ⎕CT (from ⎕DCT under ⎕FR 1287)
  uint32_t dct[4] = {1, 0, 0, 0x22010000};   // ⎕DCT
  int32_t div = 0;                           // ⎕DIV
};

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
  const ScalarEnv* env;
};

// How a kernel call ended. wider: the result does not fit the descriptor's
// result type (an integer overflow, a real argument with a complex result);
// the call is rerun with the next descriptor. error: the driver signals en
// with the message number and location given.
enum class KernelFault : uint8_t { none, wider, error };
struct KernelStatus {
  KernelFault fault = KernelFault::none;
  uint8_t fp = 0;      // floating-point flags the call raised (run_kernel)
  int16_t en = 0;      // error number (error)
  int32_t msgno = 0;
  uint32_t at = 0;     // element at which the kernel stopped (wider, error)
  int32_t line = 0;
  const char* file = nullptr;
  int32_t oserr = 0;   // the operating system's error number (error)
};
inline KernelStatus kernel_wider(uint32_t at = 0) {
  KernelStatus s;
  s.fault = KernelFault::wider;
  s.at = at;
  return s;
}
inline KernelStatus kernel_error(int en, int msgno, const char* file, int line, uint32_t at = 0) {
  KernelStatus s;
  s.fault = KernelFault::error;
  s.en = static_cast<int16_t>(en);
  s.msgno = msgno;
  s.file = file;
  s.line = line;
  s.at = at;
  return s;
}
// The status of one call made of two shares, a covering the elements before
// b's (b's `at` counted from the call's first element): the flags of both,
// and the fault of the earlier share that has one, which is the one a single
// call would have stopped at.
inline KernelStatus kernel_status_merge(KernelStatus a, const KernelStatus& b) {
  const uint8_t fp = static_cast<uint8_t>(a.fp | b.fp);
  if (a.fault == KernelFault::none) a = b;
  a.fp = fp;
  return a;
}

using ScalarKernel = KernelStatus (*)(const ScalarArgs& a);
// Runs a kernel with the floating-point flags cleared before it and read
// (and cleared) after it into the status; read_fp false leaves the flags
// alone (descriptors without a post-check).
KernelStatus run_kernel(ScalarKernel k, const ScalarArgs& a, bool read_fp);
// Signals the error of a status whose fault is error.
[[noreturn]] void kernel_raise(const KernelStatus& s);
// Post-check of a descriptor, on the flags of its calls: true when the call
// must rerun with the next descriptor.
using ScalarCheck = bool (*)(uint32_t fp);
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
  uint8_t tolerant;  // reads ⎕CT/⎕DCT (ScalarEnv)
  uint8_t overflow_retry;
  uint8_t divides;   // reads ⎕DIV (ScalarEnv)
  uint8_t code_byte;  // stored: 1 when the previous descriptor is of the same run
  uint8_t split;      // two-array calls go parallel: 0 never, SPLIT_COSTLY, SPLIT_PLAIN
  int32_t errinfo;
  int32_t reserved[2];
};

// Costly kernels split from g_min_parallel elements, the plain arithmetic
// and comparisons from g_min_parallel_simple.
constexpr uint8_t SPLIT_COSTLY = 1, SPLIT_PLAIN = 2;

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
// The set of the ⎕FR in force, switched to first when ⎕FR changed since
// (a localised or loaded ⎕FR included).
const ScalarFnTables& scalar_tables_current();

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
// argument stays in its slot. False (nothing in the result slot) when the
// call must be rerun with the next descriptor that keeps its type.
bool scalar_reduce_axis(const ScalarFnDescriptor* d, uint32_t axis);
// n elements of numeric type st (Boolean, int8, int16, int32, float64) at
// s converted to type dt at d, or characters to wider characters; a value a
// Boolean cannot hold is DOMAIN ERROR.
void scalar_convert(uint32_t st, const void* s, uint32_t dt, void* d, uint32_t n);
// Outer product ∘.f of the left and right slots with descriptor d (the
// accessors need not be open); the result accessor holds the result's rank,
// shape and count. False (nothing in the result slot) when the call must be
// rerun with the next descriptor.
bool scalar_outer(const ScalarFnDescriptor* d);
// Inner product f.g of the left and right slots (a one-element argument is
// extended along the inner axis); the result accessor holds the result's
// rank, shape and count. Overflow moves g or f one type wider and reruns.
// False (nothing in the result slot) when f has no row that takes its own
// results and holds g's: the caller runs its general loop.
bool scalar_inner(const ScalarFnDescriptor* f, const ScalarFnDescriptor* g);
// The identity scalar of a descriptor into the right slot (releasing it).
void scalar_identity(const ScalarFnDescriptor* d);
// Whole-array reductions of + × ⌈ ⌊ (rows' reduce_kernel).
int reduce_all_plus();
int reduce_all_times();
int reduce_all_times_dec();
int reduce_all_max();
int reduce_all_min();

// Dyadic ⊥ and ⊤ (handlers of the primitive table).
int prim_decode();
int prim_encode();
// I-beam 9003: the first axis of a Boolean array (8 to 15 rows) read as the
// bits of int16 numbers, most significant first (right slot to result slot).
int ibeam_bit_rows();
// I-beam 1215: a scalar as a two-element float64 vector, numerator and
// denominator (a float through its continued fraction within ⎕CT).
int ibeam_rational_pair();
// k rows of `cols` bits each, one after another from bit 0 of `bits`, read
// as cols integers of element type `type` (int8, int16, int32), the first row
// the most significant bit.
void bit_rows_to_ints(const uint8_t* bits, uint32_t k, uint32_t cols, uint32_t type, void* out);

// Conformability of the open left and right accessors; sets the result
// accessor's count, rank and shape. RANK ERROR arith 94, LENGTH ERROR arith 96.
void scalar_conform();

// The environment of descriptor d's kernels: ⎕CT and ⎕DCT when it is
// tolerant, ⎕DIV when it divides; the defaults otherwise.
void scalar_env_load(const ScalarFnDescriptor& d, ScalarEnv& env);

// Post-checks (ScalarCheck).
bool check_fp_domain(uint32_t fp);
// The configuration asks for the older real-only rules (APL_COMPLEX_AS_V12
// exactly "1", read once): power and logarithm give no complex results and
// numbers are read without complex notation.
bool complex_as_v12();
bool check_fp_restart(uint32_t fp);
bool check_dec_restart(uint32_t fp);
bool check_dec_domain(uint32_t fp);
bool check_fp_finite(uint32_t fp);
bool check_dec_finite(uint32_t fp);
bool check_dec_finite_always(uint32_t fp);
bool check_fp_finite_squeeze(uint32_t fp);
bool check_dec_finite_squeeze(uint32_t fp);
// Scans for imported data: DOMAIN ERROR at the first infinity or NaN.
void check_finite_array(Ref pocket, uint32_t count);
void check_finite_doubles(uint32_t count, const double* d);
void check_finite_decimals(uint32_t count, const void* d);

// acc_want of the left and right accessors (on their slots) with kind and
// error information 0; nothing when the result count is 0.
void acc_want_both(int32_t kind);

// Bytes of data of count elements of an element type; LIMIT ERROR when
// that does not fit 32 bits.
uint32_t data_bytes(uint32_t type, uint32_t count);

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

// Set by the .NET layer: a scalar function (its token code) with a
// namespace reference in the right slot (monadic) or in either argument
// slot: true when a .NET object's operator gave the result (in the result
// slot).
extern bool (*g_nsref_scalar)(uint32_t fn, bool dyadic);

}  // namespace tv
