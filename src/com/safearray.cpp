// Safe arrays to APL arrays and back. APL axis k is dimension k+1; the
// safe array's data is column-major (dimension 1 varies fastest), so each
// element is placed by its indices as it is copied.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "com/convert.h"
#include "com/convert_util.h"
#include "com/vtnames.h"
#include "base/error.h"
#include "engine/ns.h"
#include "sysfn/values.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::com {

namespace {

constexpr uint32_t kMaxRank = 15;
// Keeps the element count within 32 bits, so safearray_to_array can narrow it to uint32_t for its
// loops.
constexpr uint64_t kMaxElements = 0x7FFFFFFFull;

// Positions in column-major order of the elements taken in APL (row-major)
// order.
class ColumnMajor {
 public:
  // The stride of an axis is the product of the lengths before it: shape 2 3 gives strides 1 and
  // 2.
  ColumnMajor(uint32_t rank, const uint32_t* shape) : rank_(rank) {
    uint64_t s = 1;
    for (uint32_t k = 0; k < rank; ++k) {
      shape_[k] = shape[k];
      stride_[k] = s;
      idx_[k] = 0;
      s *= shape[k];
    }
  }
  uint64_t pos() const { return pos_; }
  // Counts like an odometer, last axis fastest. An axis that runs out goes back to index 0 and
  // carries into the one before it. With shape 2 3 the positions are 0 2 4 1 3 5: after 4, adding
  // 2 gives 6, taking off 2×3 gives 0, and the carry into the first axis adds 1.
  void next() {
    for (uint32_t k = rank_; k-- > 0;) {
      pos_ += stride_[k];
      if (++idx_[k] < shape_[k]) return;
      pos_ -= stride_[k] * shape_[k];
      idx_[k] = 0;
    }
  }

 private:
  uint32_t rank_;
  uint64_t shape_[kMaxRank + 1] = {}, stride_[kMaxRank + 1] = {}, idx_[kMaxRank + 1] = {};
  uint64_t pos_ = 0;
};

// Pairs a VARTYPE with the APL element type its array gets when read. A type with no row is
// refused in both directions. Unsigned bytes under VT_BYTE widen to int16 because 200 does not fit
// in int8, and VT_I8 becomes decimal because float64 cannot hold every 64-bit integer.
struct Row {
  VarType vt;
  uint32_t etype;
};
constexpr Row kRows[] = {
    {VT_UI1, ET_WCHAR8},       {VT_I1, ET_INT8},       {VT_BYTE, ET_INT16},       {VT_I2, ET_INT16},
    {VT_UI2, ET_INT16},        {VT_I4, ET_INT32},      {VT_UI4, ET_INT32},        {VT_INT, ET_INT32},
    {VT_UINT, ET_INT32},       {VT_R4, ET_FLOAT64},    {VT_R8, ET_FLOAT64},       {VT_BSTR, ET_NESTED},
    {VT_ISTR, ET_NESTED},      {VT_ERROR, ET_INT32},   {VT_BOOL, ET_INT8},        {VT_VARIANT, ET_NESTED},
    {VT_DATE, ET_NESTED},      {VT_CY, ET_NESTED},     {VT_DISPATCH, ET_NESTED},  {VT_UNKNOWN, ET_NESTED},
    {VT_DECIMAL, ET_DECF_DPD}, {VT_I8, ET_DECF_DPD},
};
const Row* row_of(uint32_t vt) {
  for (const Row& r : kRows)
    if (r.vt == vt) return &r;
  return nullptr;
}

// The automatic element type by APL element type (0: none).
constexpr uint16_t kChoice[ET_COUNT] = {VT_UI1, VT_I2, VT_I2, VT_I2, VT_I4, VT_R8, VT_VARIANT,
                                        VT_UI1, 0,     0,     0,     0,     VT_DECIMAL, 0};

// dst[j·rows + i] = src[i·cols + j], in tiles that stay in the cache.
template <class T>
void to_column_major(const T* src, T* dst, size_t rows, size_t cols) {
  constexpr size_t B = 32;
  for (size_t ii = 0; ii < rows; ii += B)
    for (size_t jj = 0; jj < cols; jj += B) {
      // Cuts the last tile to the array's edge: 40 rows make tiles of 32 and 8.
      size_t ie = std::min(rows, ii + B), je = std::min(cols, jj + B);
      for (size_t i = ii; i < ie; ++i)
        for (size_t j = jj; j < je; ++j) dst[j * rows + i] = src[i * cols + j];
    }
}
template <class T>
void from_column_major(const T* src, T* dst, size_t rows, size_t cols) {
  // The same tiling as to_column_major with the index formulas exchanged, so one undoes the other.
  constexpr size_t B = 32;
  for (size_t ii = 0; ii < rows; ii += B)
    for (size_t jj = 0; jj < cols; jj += B) {
      size_t ie = std::min(rows, ii + B), je = std::min(cols, jj + B);
      for (size_t i = ii; i < ie; ++i)
        for (size_t j = jj; j < je; ++j) dst[i * cols + j] = src[j * rows + i];
    }
}

// Element types copied as they are: float64 as VT_R8, int32 as the 32-bit
// integer types (element size then 8 or 4).
bool same_bits(uint32_t et, uint32_t vt) {
  if (et == ET_FLOAT64) return vt == VT_R8;
  if (et == ET_INT32) return vt == VT_I4 || vt == VT_UI4 || vt == VT_INT || vt == VT_UINT || vt == VT_ERROR;
  return false;
}

template <class T>
void copy_out(const void* src, void* dst, uint32_t rank, const uint32_t* shape, uint64_t n) {
  // Only a matrix needs reordering here: with rank 0 or 1 both orders are the same. Callers must
  // keep higher ranks away, since those would be copied without reordering.
  if (rank == 2)
    to_column_major(static_cast<const T*>(src), static_cast<T*>(dst), shape[0], shape[1]);
  else
    std::memcpy(dst, src, n * sizeof(T));
}
template <class T>
void copy_in(const void* src, void* dst, uint32_t rank, const uint32_t* shape, uint64_t n) {
  // The counterpart of copy_out, with the same limit of rank 2.
  if (rank == 2)
    from_column_major(static_cast<const T*>(src), static_cast<T*>(dst), shape[0], shape[1]);
  else
    std::memcpy(dst, src, n * sizeof(T));
}

// The inspection of a nested array: VT_BSTR while every item is text,
// VT_VARIANT once one is not; false for an item no VARIANT carries.
bool inspect_nested(Ref v, VarType& vt, int depth) {
  // Bounds the recursion; a value nested deeper counts as one that cannot be carried.
  if (depth > 64) return false;
  uint32_t n = pocket_count(v);
  for (uint32_t i = 0; i < n; ++i) {
    Ref it = W(pocket_data(v), i);
    if (!is_pocket_ref(it)) return false;
    if (ns_of_ref(it)) {
      vt = VT_VARIANT;
      continue;
    }
    if (is_null_value(it)) return false;
    if (!kind_is_array(pocket_kind(it))) return false;
    if (pocket_kind(it) == KIND_SIMPLE) {
      // Text means a character array of rank 1 or more. 'ab' 'cde' stays VT_BSTR, while a numeric
      // item or a character scalar turns the whole array to VT_VARIANT.
      if (!is_char_etype(pocket_etype(it)) || pocket_rank(it) == 0) vt = VT_VARIANT;
      continue;
    }
    // The inner answer is thrown away: the recursion just checks that the deeper items can be
    // carried, as a nested item makes this level VT_VARIANT whatever it holds.
    VarType inner = VT_BSTR;
    if (!inspect_nested(it, inner, depth + 1)) return false;
    vt = VT_VARIANT;
  }
  return true;
}

// Integral float64 within [lo, hi] (DOMAIN ERROR otherwise).
int64_t whole_float(const Element& e, int64_t lo, int64_t hi) {
  if (e.kind == Element::INT) {
    if (e.i < lo || e.i > hi) COM_FAIL(EN_DOMAIN, 61);
    return e.i;
  }
  // 3.0 passes as 3 and 3.5 fails. NaN fails too, being unequal to its own truncation, and the
  // infinities fail the range test. The cast below therefore has a value that fits.
  if (e.kind != Element::FLOAT || e.f != std::trunc(e.f) || e.f < static_cast<double>(lo) || e.f > static_cast<double>(hi))
    COM_FAIL(EN_DOMAIN, 62);
  return static_cast<int64_t>(e.f);
}

// Writes element i of the value (APL order) to position p of the data.
void write_element(Ref value, uint32_t et, uint32_t i, VarType vt, char* data, uint64_t p) {
  Element e = element_at(value, i);
  bool intsrc = et == ET_BOOLEAN || et == ET_INT8 || et == ET_INT16 || et == ET_INT32;
  switch (vt) {
    case VT_UI1:
    case VT_I1:
    case VT_BYTE: {
      int64_t k;
      // Bytes come from characters or from the small integer types; int32 and float64 sources are
      // refused even when the value would fit.
      if (et == ET_CHAR8 || et == ET_WCHAR8) k = e.i;
      else if (et == ET_INT8 || et == ET_BOOLEAN) k = e.i;
      else if (et == ET_INT16) k = e.i;
      else COM_FAIL(EN_DOMAIN, 63);
      if (k < 0 || k > 255) COM_FAIL(EN_DOMAIN, 64);
      reinterpret_cast<uint8_t*>(data)[p] = static_cast<uint8_t>(k);
      return;
    }
    case VT_I2:
    case VT_UI2: {
      if (!intsrc && et != ET_FLOAT64) COM_FAIL(EN_DOMAIN, 65);
      // VT_UI2 takes the signed range as well, matching safearray_to_array, which reads both types
      // as int16: -1 is stored as 0xFFFF and comes back as -1.
      reinterpret_cast<int16_t*>(data)[p] = static_cast<int16_t>(whole_float(e, -32768, 32767));
      return;
    }
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR: {
      if (!intsrc && et != ET_FLOAT64) COM_FAIL(EN_DOMAIN, 66);
      reinterpret_cast<int32_t*>(data)[p] = static_cast<int32_t>(whole_float(e, INT32_MIN, INT32_MAX));
      return;
    }
    case VT_R4: {
      float f;
      if (intsrc) f = static_cast<float>(e.i);
      else if (et == ET_FLOAT64) {
        // Written as a negated <= so that NaN, for which each comparison is false, fails along
        // with values too large for a float.
        if (!(std::fabs(e.f) <= 3.4028234663852886e38)) COM_FAIL(EN_DOMAIN, 67);
        f = static_cast<float>(e.f);
        // Just the doubles a float holds exactly are accepted: 0.5 passes, 0.1 is a DOMAIN ERROR.
        if (static_cast<double>(f) != e.f) COM_FAIL(EN_DOMAIN, 67);
      } else COM_FAIL(EN_DOMAIN, 68);
      reinterpret_cast<float*>(data)[p] = f;
      return;
    }
    case VT_R8: {
      if (intsrc) reinterpret_cast<double*>(data)[p] = static_cast<double>(e.i);
      else if (et == ET_FLOAT64) reinterpret_cast<double*>(data)[p] = e.f;
      else COM_FAIL(EN_DOMAIN, 69);
      return;
    }
    case VT_BOOL: {
      if (!intsrc && et != ET_FLOAT64) COM_FAIL(EN_DOMAIN, 70);
      // Only 0 and 1 are accepted, and 1 is stored as VARIANT_TRUE, which is -1 in 16 bits rather
      // than 1.
      int64_t k = whole_float(e, 0, 1);
      reinterpret_cast<int16_t*>(data)[p] = static_cast<int16_t>(k ? VARIANT_TRUE : 0);
      return;
    }
    case VT_BSTR:
    case VT_ISTR:
      if (et != ET_NESTED) COM_FAIL(EN_DOMAIN, 71);
      reinterpret_cast<Bstr*>(data)[p] = array_to_bstr(e.ref);
      return;
    case VT_VARIANT: {
      Variant& out = reinterpret_cast<Variant*>(data)[p];
      switch (et) {
        case ET_BOOLEAN: out.vt = VT_BOOL; out.boolVal = static_cast<int16_t>(e.i ? VARIANT_TRUE : 0); return;
        case ET_INT8:
        case ET_INT16: out.vt = VT_I2; out.iVal = static_cast<int16_t>(e.i); return;
        case ET_INT32: out.vt = VT_I4; out.lVal = static_cast<int32_t>(e.i); return;
        case ET_FLOAT64: out.vt = VT_R8; out.dblVal = e.f; return;
        case ET_NESTED: {
          // Converted into a local first, so a conversion that fails leaves the slot in the array
          // as it was created.
          Variant tmp{};
          tmp.vt = VT_VARIANT;
          Ref item = e.ref;
          array_to_variant(item, tmp);
          out = tmp;
          return;
        }
        case ET_CHAR8:
        case ET_WCHAR8:
          // The whole text goes into the first element as one string; later calls for the same
          // value leave their elements as created.
          if (i == 0) {
            out.vt = VT_BSTR;
            out.bstrVal = array_to_bstr(value);
          }
          return;
        default: return;
      }
    }
    case VT_DATE:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_CY: {
      // These four types are 8 bytes wide and share the Variant's union, so the item is converted
      // as a Variant and its 8 payload bytes are copied out. Currency also accepts plain numbers,
      // which go through decimal rather than float.
      Variant tmp{};
      if (et == ET_NESTED) {
        tmp.vt = vt;
        array_to_variant(e.ref, tmp);
      } else if (vt == VT_CY && (intsrc || et == ET_FLOAT64 || et == ET_DECF_DPD)) {
        if (!dec128_to_currency(decimal_of_element(e), tmp.cyVal)) COM_FAIL(EN_DOMAIN, 72);
      } else {
        COM_FAIL(EN_DOMAIN, 73);
      }
      std::memcpy(data + 8 * p, &tmp.llVal, 8);
      return;
    }
    case VT_DECIMAL: {
      Decimal d;
      if (!dec128_to_decimal(decimal_of_element(e), d)) COM_FAIL(EN_DOMAIN, 74);
      reinterpret_cast<Decimal*>(data)[p] = d;
      return;
    }
    case VT_I8: {
      Dec128 x = dec_to_integral(decimal_of_element(e));
      // The range is tested in decimal, before the conversion to int64, where a value outside it
      // would no longer be recognisable.
      if (dec_gt(x, dec_from_int64(INT64_MAX)) || dec_lt(x, dec_from_int64(INT64_MIN))) COM_FAIL(EN_DOMAIN, 75);
      reinterpret_cast<int64_t*>(data)[p] = dec_to_int64(x);
      return;
    }
    default: COM_FAIL(EN_DOMAIN, 76);
  }
}

}  // namespace

// Picks the element type for a caller that names none. False means no safe array type fits the
// value, either because its table entry is 0 or because a nested item cannot be carried.
bool safearray_choose_vt(Ref value, VarType& vt) {
  if (!is_pocket_ref(value) || !kind_is_array(pocket_kind(value))) return false;
  uint32_t et = pocket_etype(value);
  if (et == ET_WCHAR16 || et == ET_WCHAR32) et = squeeze_type(value);
  vt = kChoice[et];
  if (et == ET_NESTED) {
    vt = VT_BSTR;
    if (!inspect_nested(value, vt, 0)) return false;
  }
  return vt != 0;
}

SafeArray* array_to_safearray(Ref value, VarType& vt, int& err) {
  err = 0;
  if (!is_pocket_ref(value) || !kind_is_array(pocket_kind(value))) {
    err = EN_DOMAIN;
    return nullptr;
  }
  // 65535 asks for the automatic choice. The chosen type goes back to the caller through vt.
  if (vt == 65535 && !safearray_choose_vt(value, vt)) {
    err = EN_LIMIT;
    return nullptr;
  }
  uint32_t rank = pocket_rank(value);
  SafeArrayBound b[kMaxRank + 1];
  uint32_t dims = rank ? rank : 1;
  // A scalar travels as one dimension with one element, since a safe array here is made with at
  // least one dimension. Lower bounds are 0.
  for (uint32_t k = 0; k < dims; ++k) b[k] = {rank ? pocket_shape(value)[k] : 1u, 0};
  // The array is created with the stored type, while write_element goes on using the requested vt,
  // which decides how each element is converted.
  VarType stored = stored_vt(vt);
  if (!row_of(vt)) {
    err = EN_DOMAIN;
    return nullptr;
  }
  // The same-bits copy writes every element: its data need not be zeroed.
  bool whole_copy = same_bits(pocket_etype(value), vt) && rank <= 2;
  // Other paths ask for zeroed data: a failure midway destroys the array while some elements are
  // still unwritten, and some elements may be left as created.
  SafeArray* sa = safearray_create(stored, dims, b, !whole_copy);
  if (!sa) {
    err = EN_LIMIT;
    return nullptr;
  }
  safearray_lock(sa);
  // Raised for the length of the conversion. Each way out of the try block lowers it again, and a
  // new exit must do the same.
  ++t_conv_trap;
  try {
    LocalRoots hold(1);
    // Converting an element can allocate in the workspace, so the value is rooted and fetched
    // again through hold.get(0) for each element instead of through a pointer kept across calls.
    hold.hold(0, value);
    uint32_t n = pocket_count(value);
    uint32_t et = pocket_etype(value);
    char* data = static_cast<char*>(sa->data);
    if (whole_copy) {
      const void* src = pocket_data_as<char>(hold.get(0));
      if (et == ET_FLOAT64)
        copy_out<double>(src, data, rank, pocket_shape(hold.get(0)), n);
      else
        copy_out<int32_t>(src, data, rank, pocket_shape(hold.get(0)), n);
    } else if (rank <= 1) {
      for (uint32_t i = 0; i < n; ++i) write_element(hold.get(0), et, i, vt, data, i);
    } else {
      uint32_t shape[kMaxRank + 1];
      // A local copy of the shape, so the walk does not depend on where the value lies while
      // elements are converted.
      std::memcpy(shape, pocket_shape(value), 4 * rank);
      ColumnMajor cm(rank, shape);
      for (uint32_t i = 0; i < n; ++i, cm.next()) write_element(hold.get(0), et, i, vt, data, cm.pos());
    }
  } catch (const ConvError& e) {
    --t_conv_trap;
    safearray_unlock(sa);
    safearray_destroy(sa);
    err = e.en;
    return nullptr;
  } catch (...) {
    // An error of the workspace (WS FULL) has been signalled: free and go on.
    --t_conv_trap;
    safearray_destroy(sa);
    throw;
  }
  --t_conv_trap;
  safearray_unlock(sa);
  return sa;
}

namespace {

// No NaN or infinity among the doubles (an exponent of all ones): adding
// one to the exponent field carries into the sign bit exactly then. Four
// accumulators and no branch keep the pass at the speed of the loads.
bool all_finite(const uint64_t* bits, uint64_t n) {
  // 1.0 has exponent 0x3FF, which becomes 0x400 and leaves bit 63 clear; infinity has 0x7FF, which
  // becomes 0x800 and sets it. The mask drops the number's own sign first, so negative numbers do
  // not trigger the test. An empty run counts as finite.
  constexpr uint64_t kExp = 0x7FF0000000000000ull, kOne = 1ull << 52;
  uint64_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  uint64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    a0 |= (bits[i] & kExp) + kOne;
    a1 |= (bits[i + 1] & kExp) + kOne;
    a2 |= (bits[i + 2] & kExp) + kOne;
    a3 |= (bits[i + 3] & kExp) + kOne;
  }
  for (; i < n; ++i) a0 |= (bits[i] & kExp) + kOne;
  return !((a0 | a1 | a2 | a3) >> 63);
}

#if defined(__SSE2__)
// Copies n doubles past the caches (streaming stores, as a large memcpy
// does), checking each as it passes: one read and one write of every
// element, the fewest a copy can make.
bool stream_checking_finite(const double* src, double* dst, uint64_t n) {
  constexpr uint64_t kExp = 0x7FF0000000000000ull, kOne = 1ull << 52;
  uint64_t acc = 0, i = 0;
  // Streaming stores want 16-byte aligned targets.
  for (; i < n && (reinterpret_cast<uintptr_t>(dst + i) & 15); ++i) {
    uint64_t b;
    std::memcpy(&b, src + i, 8);
    acc |= (b & kExp) + kOne;
    dst[i] = src[i];
  }
  const __m128i exp = _mm_set1_epi64x(static_cast<long long>(kExp)), one = _mm_set1_epi64x(static_cast<long long>(kOne));
  __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
  for (; i + 8 <= n; i += 8) {
    const auto* s = reinterpret_cast<const __m128i*>(src + i);
    auto* d = reinterpret_cast<__m128i*>(dst + i);
    // The source may still be misaligned after the target has been aligned, hence the unaligned
    // loads.
    __m128i v0 = _mm_loadu_si128(s), v1 = _mm_loadu_si128(s + 1), v2 = _mm_loadu_si128(s + 2), v3 = _mm_loadu_si128(s + 3);
    a0 = _mm_or_si128(a0, _mm_add_epi64(_mm_and_si128(v0, exp), one));
    a1 = _mm_or_si128(a1, _mm_add_epi64(_mm_and_si128(v1, exp), one));
    a2 = _mm_or_si128(a2, _mm_add_epi64(_mm_and_si128(v2, exp), one));
    a3 = _mm_or_si128(a3, _mm_add_epi64(_mm_and_si128(v3, exp), one));
    _mm_stream_si128(d, v0);
    _mm_stream_si128(d + 1, v1);
    _mm_stream_si128(d + 2, v2);
    _mm_stream_si128(d + 3, v3);
  }
  // Streaming stores are weakly ordered; the fence puts them ahead of whatever is stored
  // afterwards.
  _mm_sfence();
  alignas(16) uint64_t lanes[2];
  // Folds the four accumulators and both lanes into acc, so a non-finite value found in the head,
  // the main loop or the tail shows up in the same bit 63.
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_or_si128(_mm_or_si128(a0, a1), _mm_or_si128(a2, a3)));
  acc |= lanes[0] | lanes[1];
  for (; i < n; ++i) {
    uint64_t b;
    std::memcpy(&b, src + i, 8);
    acc |= (b & kExp) + kOne;
    dst[i] = src[i];
  }
  return !(acc >> 63);
}
#endif

// Copies n doubles, checking them while they are in the cache; true when
// all are finite. Beyond the caches the copy streams past them.
bool copy_checking_finite(const double* src, double* dst, uint64_t n) {
#if defined(__SSE2__)
  // From 131072 doubles, which is 1 MiB.
  if (n >= (1u << 17)) return stream_checking_finite(src, dst, n);
#endif
  // 2048 doubles are 16 KiB, small enough that the check rereads each block from the cache.
  constexpr uint64_t kBlock = 2048;
  bool finite = true;
  for (uint64_t i = 0; i < n; i += kBlock) {
    uint64_t k = std::min(kBlock, n - i);
    std::memcpy(dst + i, src + i, k * sizeof(double));
    // The copy goes on after a non-finite value is found, because replace_non_finite then works on
    // the complete result.
    finite &= all_finite(reinterpret_cast<const uint64_t*>(dst + i), k);
  }
  return finite;
}

// The substitute of non-finite floats, or 0.
void replace_non_finite(LocalRoots& r) {
  // Slot 0 holds the float64 result and slot 1 must be free for use. Whatever the outcome, the
  // final array is back in slot 0, so callers simply take that.
  Ref z = r.get(0);
  uint32_t n = pocket_count(z);
  if (all_finite(pocket_data_as<uint64_t>(z), n)) return;
  Ref sub = conversion_substitute(2);
  // With no substitute set, a single NaN or infinity makes the whole conversion a DOMAIN ERROR.
  if (!sub) COM_FAIL(EN_DOMAIN, 80);
  double x = 0;
  // A numeric scalar can stand in the float array itself, which keeps it simple: 1 NaN 3 with
  // substitute 0 becomes 1 0 3.
  if (kind_is_array(pocket_kind(sub)) && pocket_kind(sub) == KIND_SIMPLE && pocket_rank(sub) == 0 && number_at(sub, 0, x)) {
    double* d = pocket_data_as<double>(r.get(0));
    for (uint32_t i = 0; i < n; ++i)
      if (!std::isfinite(d[i])) d[i] = x;
    return;
  }
  // Made nested, the substitute standing in each place.
  uint32_t rank = pocket_rank(z);
  // Copied out first, because array_alloc may move the array the shape is read from.
  std::vector<uint32_t> shape(pocket_shape(z), pocket_shape(z) + rank);
  r.set(1, array_alloc(ET_NESTED, rank, shape.data()));
  // The items made below allocate while the array is partly filled, so no place may hold a stray
  // reference by then.
  for (uint32_t i = 0; i < n; ++i) W(pocket_data(r.get(1)), i) = 0;
  for (uint32_t i = 0; i < n; ++i) {
    double v = pocket_data_as<double>(r.get(0))[i];
    Ref item;
    if (std::isfinite(v)) {
      item = scalar_float(v);
    } else {
      item = conversion_substitute(2);
      // Each place holds a reference of its own to the shared substitute, so the count goes up
      // once per place.
      pocket_ref(item);
    }
    W(pocket_data(r.get(1)), i) = item;
  }
  r.set(0, r.take(1));
}

// Counts the safearray_to_array calls in progress on this thread; a VARIANT element can itself
// carry an array, so conversions may nest.
thread_local int t_depth = 0;

// Reads one element of a type that becomes a nested item. The default case serves the 8-byte types
// (date, currency, object pointers) by wrapping the payload in a temporary Variant. That Variant
// is not cleared, as the safe array still owns what it points to.
Ref read_element(VarType vt, const char* data, uint64_t p) {
  switch (vt) {
    case VT_BSTR: return bstr_to_text(reinterpret_cast<const Bstr*>(data)[p]);
    case VT_ISTR: return bstr_to_codes(reinterpret_cast<const Bstr*>(data)[p]);
    case VT_VARIANT: return variant_to_array(reinterpret_cast<const Variant*>(data)[p]);
    default: {
      Variant v{};
      v.vt = vt;
      std::memcpy(&v.llVal, data + 8 * p, 8);
      return variant_to_array(v);
    }
  }
}

}  // namespace

// Builds the APL array in slot 0 of its roots by one of three paths: item by item for nested
// types, a block copy where the bits agree and the rank is at most 2, and a converting loop for
// the rest. Type, rank, size and data are checked before anything is allocated.
Ref safearray_to_array(const SafeArray* sa, VarType vt) {
  const Row* row = row_of(vt);
  if (!row) {
    vt_report("Cannot convert SafeArray of type: ", vt);
    COM_FAIL(EN_DOMAIN, 81);
  }
  if (!sa) COM_FAIL(EN_DOMAIN, 82);
  uint32_t rank = sa->dims;
  if (rank > kMaxRank) COM_FAIL(EN_RANK, 83);
  uint32_t shape[kMaxRank + 1];
  uint64_t n = 1;
  for (uint32_t k = 0; k < rank; ++k) {
    shape[k] = safearray_bound(sa, k + 1).elements;
    n *= shape[k];
    // Tested after each dimension, so the product cannot overflow: the running count is below 2^31
    // and a length below 2^32, which stays under 2^63.
    if (n > kMaxElements) COM_FAIL(EN_LIMIT, 84);
  }
  VarType stored = stored_vt(vt);
  // An empty array may come without data. Otherwise the element size must match the type, since
  // the loops below step through the data by that type's size.
  if (n && (!sa->data || sa->element_bytes != element_size(static_cast<VarType>(stored)))) COM_FAIL(EN_DOMAIN, 85);
  if (++t_depth > 64) {
    // The guard object does not exist yet at this point, so the count is lowered by hand; from
    // there on its destructor does it, for exceptions too.
    --t_depth;
    COM_FAIL(EN_LIMIT, 86);
  }
  struct Depth {
    ~Depth() { --t_depth; }
  } depth_guard;
  const char* data = static_cast<const char*>(sa->data);
  LocalRoots r(2);
  r.set(0, array_alloc(row->etype, rank, shape));
  uint32_t count = static_cast<uint32_t>(n);
  ColumnMajor cm(rank, shape);
  if (row->etype == ET_NESTED) {
    // An empty nested array still has one item, its prototype, so at least one place is cleared.
    // Clearing comes first because reading the elements allocates.
    for (uint32_t i = 0; i < (count ? count : 1); ++i) W(pocket_data(r.get(0)), i) = 0;
    for (uint32_t i = 0; i < count; ++i, cm.next()) {
      Ref item = read_element(vt, data, rank > 1 ? cm.pos() : i);
      W(pocket_data(r.get(0)), i) = item;
    }
    if (count == 0) {
      // The prototype of an empty result is the shared empty numeric vector, with a reference
      // counted for this place.
      Ref e = shared_empty_num();
      pocket_ref(e);
      W(pocket_data(r.get(0)), 0) = e;
    } else {
      // If each item turned out to be a simple scalar, the nesting is removed: VARIANTs holding 1,
      // 2 and 3 give a plain vector, while one string among them keeps the result nested.
      bool simple = true;
      for (uint32_t i = 0; i < count && simple; ++i) {
        Ref it = W(pocket_data(r.get(0)), i);
        simple = is_pocket_ref(it) && kind_is_array(pocket_kind(it)) && pocket_kind(it) == KIND_SIMPLE && pocket_rank(it) == 0;
      }
      if (simple) nested_to_simple(r.slot(0));
    }
    return r.take(0);
  }
  char* out = pocket_data_as<char>(r.get(0));
  if (same_bits(row->etype, vt) && rank <= 2) {
    if (row->etype == ET_FLOAT64 && rank <= 1) {
      // The common case in one pass: nothing more to do when all are finite.
      if (!copy_checking_finite(reinterpret_cast<const double*>(data), reinterpret_cast<double*>(out), count))
        replace_non_finite(r);
      return r.take(0);
    }
    if (row->etype == ET_FLOAT64)
      copy_in<double>(data, out, rank, shape, count);
    else
      copy_in<int32_t>(data, out, rank, shape, count);
    // Float matrices are checked after the reordering copy; the one-pass check above serves rank 0
    // and 1.
    if (vt == VT_R8) replace_non_finite(r);
    return r.take(0);
  }
  for (uint32_t i = 0; i < count; ++i, cm.next()) {
    uint64_t p = rank > 1 ? cm.pos() : i;
    switch (vt) {
      case VT_UI1: reinterpret_cast<uint8_t*>(out)[i] = reinterpret_cast<const uint8_t*>(data)[p]; break;
      case VT_I1: reinterpret_cast<int8_t*>(out)[i] = reinterpret_cast<const int8_t*>(data)[p]; break;
      // Read as unsigned into int16, so the byte 0xC8 arrives as 200, not -56.
      case VT_BYTE: reinterpret_cast<int16_t*>(out)[i] = reinterpret_cast<const uint8_t*>(data)[p]; break;
      case VT_I2:
      case VT_UI2: reinterpret_cast<int16_t*>(out)[i] = reinterpret_cast<const int16_t*>(data)[p]; break;
      case VT_R4: reinterpret_cast<double*>(out)[i] = reinterpret_cast<const float*>(data)[p]; break;
      case VT_R8: reinterpret_cast<double*>(out)[i] = reinterpret_cast<const double*>(data)[p]; break;
      // Any nonzero value counts as true and becomes 1, so both 1 and VARIANT_TRUE are understood.
      case VT_BOOL: reinterpret_cast<int8_t*>(out)[i] = reinterpret_cast<const int16_t*>(data)[p] != 0; break;
      case VT_DECIMAL: {
        Dec128 x;
        if (!decimal_to_dec128(reinterpret_cast<const Decimal*>(data)[p], x)) COM_FAIL(EN_DOMAIN, 87);
        std::memcpy(out + 16ull * i, &x, 16);
        break;
      }
      case VT_I8: {
        Dec128 x = dec_from_int64(reinterpret_cast<const int64_t*>(data)[p]);
        // Decimals take 16 bytes each; the offset is computed in 64 bits because 16 times a large
        // index would not fit in 32.
        std::memcpy(out + 16ull * i, &x, 16);
        break;
      }
      // Just the 32-bit integer types with rank above 2 get here: row_of has refused unknown
      // types, and lower ranks took the block copy.
      default: reinterpret_cast<int32_t*>(out)[i] = reinterpret_cast<const int32_t*>(data)[p]; break;
    }
  }
  // A float infinity or NaN stays one when widened to double, so VT_R4 needs the same replacement.
  if (vt == VT_R4 || vt == VT_R8) replace_non_finite(r);
  // The kind is tested again because replace_non_finite may have made the result nested. Character
  // results are left out of the squeeze.
  if (kind_is_array(pocket_kind(r.get(0))) && pocket_kind(r.get(0)) == KIND_SIMPLE && pocket_etype(r.get(0)) != ET_WCHAR8)
    pocket_squeeze(r.get(0));
  return r.take(0);
}

}  // namespace tv::com
