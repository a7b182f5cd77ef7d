// The writing side of the accessor: allocation of the result and the put
// routines, one per (array element type, value kind). Ranges are not
// checked: the caller chose a result type that holds every value.
#include <array>
#include <cstring>
#include <utility>

#include "base/error.h"
#include "ws/decimal.h"
#include "ws/accessor.h"
#include "ws/constants.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv {

namespace {

[[noreturn]] void nonce(int line) { TV_SIGNAL(EN_NONCE, 0, "acc", line); }

constexpr bool is_char(uint32_t t) {
  return t == ET_CHAR8 || t == ET_WCHAR8 || t == ET_WCHAR16 || t == ET_WCHAR32;
}

inline double value_double(const AccessorRec* a) { return acc_double(a); }
inline Dec128 value_dec(const AccessorRec* a) {
  Dec128 d;
  std::memcpy(&d, a->value, 16);
  return d;
}

// The value of a numeric kind as an integer (doubles truncated, decimals
// through their int32 conversion).
template <uint32_t K>
inline int32_t value_int(const AccessorRec* a) {
  if constexpr (K == ET_BOOLEAN) return static_cast<uint8_t>(a->value[0]);
  else if constexpr (K == ET_INT8) return static_cast<int8_t>(a->value[0]);
  else if constexpr (K == ET_INT16) return static_cast<int16_t>(a->value[0]);
  else if constexpr (K == ET_INT32) return static_cast<int32_t>(a->value[0]);
  else if constexpr (K == ET_FLOAT64 || K == ET_CMPX) return static_cast<int32_t>(value_double(a));
  else return dec_to_int32(value_dec(a));
}

// The value of a character-compatible kind as a code.
template <uint32_t K>
inline uint32_t value_code(const AccessorRec* a) {
  if constexpr (K == ET_INT8) return static_cast<uint32_t>(static_cast<int8_t>(a->value[0]));
  else if constexpr (K == ET_INT16) return static_cast<uint32_t>(static_cast<int16_t>(a->value[0]));
  else if constexpr (K == ET_CHAR8 || K == ET_WCHAR8) return static_cast<uint8_t>(a->value[0]);
  else if constexpr (K == ET_WCHAR16) return static_cast<uint16_t>(a->value[0]);
  else return a->value[0];
}

template <class V>
inline void store(AccessorRec* a, V v) {
  std::memcpy(at<char>(a->cursor), &v, sizeof v);
  a->cursor += sizeof v;
}

inline void store_bit(AccessorRec* a, uint32_t bit) {
  uint8_t* p = at<uint8_t>(a->cursor);
  uint8_t m = static_cast<uint8_t>(a->mask);
  *p = static_cast<uint8_t>(bit & 1 ? *p | m : *p & ~m);
  if (m == 1) {
    a->mask = 0x80;
    ++a->cursor;
  } else {
    a->mask = m >> 1;
  }
}

void put_item(AccessorRec* a, uint32_t type);

// Which cells raise what: 0 impossible value kind for the array type
// (DOMAIN ERROR), 1 not supported (NONCE ERROR), 2 stored.
constexpr int put_cell(uint32_t t, uint32_t k) {
  if (k == ET_NESTED) return (t == ET_INT64 || t == ET_RATS) ? 1 : 2;
  switch (t) {
    case ET_CHAR8: return k == ET_CHAR8 ? 2 : (is_char(k) || k == ET_INT64) ? 1 : 0;
    case ET_NESTED: return (k <= ET_FLOAT64 || k == ET_CMPX || k == ET_DECF_DPD) ? 2 : 1;
    case ET_WCHAR8:
    case ET_WCHAR16:
    case ET_WCHAR32:
      if (k == ET_CHAR8 || k == ET_INT64) return 1;
      return (k == ET_INT8 || k == ET_INT16 || k == ET_INT32 || k == ET_WCHAR8 || k == ET_WCHAR16 ||
              k == ET_WCHAR32) ? 2 : 0;
    case ET_RATS: return is_char(k) ? 0 : 1;
    case ET_INT64: return k == ET_INT64 ? 2 : is_char(k) ? 0 : 1;
    case ET_DECF_DPD:
      if (is_char(k)) return 0;
      return k == ET_RATS ? 1 : 2;
    default:  // Boolean, integers, float64, complex
      if (is_char(k)) return 0;
      return (k == ET_RATS || k == ET_INT64) ? 1 : 2;
  }
}

template <uint32_t T, uint32_t K>
void put(AccessorRec* a) {
  constexpr int cell = put_cell(T, K);
  if constexpr (cell == 0) {
    acc_fail(a, EN_DOMAIN);
  } else if constexpr (cell == 1) {
    nonce(120);
  } else if constexpr (K == ET_NESTED && T != ET_NESTED) {
    put_item(a, T);
  } else if constexpr (T == ET_BOOLEAN) {
    store_bit(a, static_cast<uint32_t>(value_int<K>(a)));
  } else if constexpr (T == ET_INT8) {
    store(a, static_cast<int8_t>(value_int<K>(a)));
  } else if constexpr (T == ET_INT16) {
    store(a, static_cast<int16_t>(value_int<K>(a)));
  } else if constexpr (T == ET_INT32) {
    store(a, value_int<K>(a));
  } else if constexpr (T == ET_FLOAT64) {
    if constexpr (K == ET_FLOAT64 || K == ET_CMPX) store(a, value_double(a));
    else if constexpr (K == ET_DECF_DPD) store(a, dec_to_double(value_dec(a)));
    else store(a, static_cast<double>(value_int<K>(a)));
  } else if constexpr (T == ET_CMPX) {
    double z[2] = {0, 0};
    if constexpr (K == ET_CMPX) std::memcpy(z, a->value, 16);
    else if constexpr (K == ET_FLOAT64) z[0] = value_double(a);
    else if constexpr (K == ET_DECF_DPD) z[0] = acc_dec_to_float(a, a->value);
    else z[0] = value_int<K>(a);
    store(a, z);
  } else if constexpr (T == ET_DECF_DPD) {
    Dec128 d;
    if constexpr (K == ET_DECF_DPD) d = value_dec(a);
    else if constexpr (K == ET_FLOAT64 || K == ET_CMPX) d = dec_from_double(value_double(a));
    else if constexpr (K == ET_INT64) d = dec_from_int64(acc_int64(a));
    else d = dec_from_int32(value_int<K>(a));
    store(a, d);
  } else if constexpr (T == ET_INT64) {
    store(a, acc_int64(a));
  } else if constexpr (T == ET_CHAR8 || T == ET_WCHAR8) {
    store(a, static_cast<uint8_t>(value_code<K>(a)));
  } else if constexpr (T == ET_WCHAR16) {
    store(a, static_cast<uint16_t>(value_code<K>(a)));
  } else if constexpr (T == ET_WCHAR32) {
    store(a, value_code<K>(a));
  } else if constexpr (T == ET_NESTED) {
    if constexpr (K == ET_NESTED) {
      Ref r = a->value[0];
      pocket_ref(r);
      store(a, r);
    } else {
      // A new scalar of the value's type. The allocation may move the
      // array; the registered accessor's cursor moves with it.
      uint32_t v[4];
      std::memcpy(v, a->value, 16);
      Ref p = pocket_alloc(K, 0, 1);
      uint32_t words = block_words(p);
      for (uint32_t i = 3; i < words; ++i) W(p, i) = 0;
      if constexpr (K == ET_BOOLEAN) *at<uint8_t>(pocket_data(p)) = static_cast<uint8_t>(v[0] & 1 ? 0x80 : 0);
      else std::memcpy(at<char>(pocket_data(p)), v, kElementTypes[K].bytes);
      store(a, p);
    }
  }
}

// A value of kind nested stored into a simple array: the scalar's own
// element goes through the put routine for its type; value keeps the
// reference afterwards.
void put_item(AccessorRec* a, uint32_t type) {
  Ref s = a->value[0];
  uint32_t held[4];
  std::memcpy(held, a->value, 16);
  uint32_t st;
  if (s == shared_zero() || s == shared_one()) {
    st = ET_INT8;
    a->value[0] = s == shared_one();
  } else {
    uint32_t tw = type_word(s);
    st = tw_etype(tw);
    if (tw_kind(tw) != KIND_SIMPLE || st == ET_NESTED) acc_fail(a, EN_DOMAIN);
    const uint8_t* d = at<uint8_t>(pocket_data(s));
    std::memset(a->value, 0, 16);
    if (st == ET_BOOLEAN) a->value[0] = *d >> 7;
    else std::memcpy(a->value, d, kElementTypes[st].bytes);
  }
  try {
    g_acc_routines[acc_put_routine(type, st)](a);
  } catch (...) {
    std::memcpy(a->value, held, 16);
    throw;
  }
  std::memcpy(a->value, held, 16);
}

template <size_t... I>
constexpr std::array<AccRoutine, sizeof...(I)> put_routines(std::index_sequence<I...>) {
  return {&put<static_cast<uint32_t>(I / ET_COUNT), static_cast<uint32_t>(I % ET_COUNT)>...};
}
constexpr auto kPutRoutines = put_routines(std::make_index_sequence<ET_COUNT * ET_COUNT>());

}  // namespace

AccRoutine acc_put_routine_of(uint32_t type, uint32_t kind) { return kPutRoutines[type * ET_COUNT + kind]; }

void acc_alloc(Ref acc, Ref slot, int32_t errinfo) {
  AccessorRec* a = acc_rec(acc);
  uint32_t type = static_cast<uint32_t>(a->type);
  uint32_t rank = static_cast<uint32_t>(a->rank);
  Ref p = pocket_alloc(type, rank, static_cast<uint32_t>(a->count));
  for (uint32_t i = 0; i < rank; ++i) W(p, 3 + i) = a->shape[i];
  slot_pocket(slot) = p;
  slot_interior(slot) = 0;
  slot_accessor(slot) = acc;
  // A scalar's first data word held the count; the last word may keep
  // padding bits of a Boolean or narrow array that no put reaches.
  uint32_t words = block_words(p);
  if (rank == 0)
    for (uint32_t i = 3; i < words; ++i) W(p, i) = 0;
  else if (words > 3 + rank)
    W(p, words - 1) = 0;
  a->routine = acc_put_routine(type, static_cast<uint32_t>(a->kind));
  a->errinfo = errinfo;
  a->value[0] = 0;
  a->data = a->cursor = p + 12 + 4 * rank;
  a->mask = 0x80;
}

void acc_alloc(Ref acc, Ref slot) { acc_alloc(acc, slot, 0); }

void acc_result_alloc() { acc_alloc(ACC_RESULT, sys_slot(SLOT_RESULT), 0); }

}  // namespace tv
