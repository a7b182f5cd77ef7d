// Value-range scans: pairs of elements cost three comparisons (the pair,
// then the smaller against the minimum and the larger against the
// maximum), and the span is checked once per block of 100 elements so that
// a wide range stops the scan early.
#include "struct/valuerange.h"

namespace tv {

namespace {

constexpr uint32_t kBlock = 100;

// W is the signed or unsigned 64-bit type that holds every value of T;
// `fits` rejects a minimum or span the caller cannot use.
template <class T, class Span>
int scan(uint32_t count, const T* d, int32_t* min_out, uint32_t* size_out, uint32_t limit, Span span_of) {
  T lo, hi;
  uint32_t i;
  if (count & 1) {
    lo = hi = d[0];
    i = 1;
  } else {
    lo = d[0] < d[1] ? d[0] : d[1];
    hi = d[0] < d[1] ? d[1] : d[0];
    i = 2;
  }
  uint64_t span = 0;
  while (i < count) {
    uint32_t end = count - i > kBlock ? i + kBlock : count;
    for (; i < end; i += 2) {
      T a = d[i], b = d[i + 1];
      if (b < a) {
        T t = a;
        a = b;
        b = t;
      }
      if (a < lo) lo = a;
      if (b > hi) hi = b;
    }
    if (!span_of(lo, hi, &span) || span >= limit) return 0;
  }
  if (!span_of(lo, hi, &span) || span >= limit) return 0;
  *min_out = static_cast<int32_t>(lo);
  *size_out = static_cast<uint32_t>(span + 1);
  return 1;
}

template <class T, class Width>
auto narrow_span() {
  return [](T lo, T hi, uint64_t* s) {
    *s = static_cast<Width>(static_cast<Width>(hi) - static_cast<Width>(lo));
    return true;
  };
}

}  // namespace

int value_range_i16(uint32_t count, const int16_t* d, int32_t* min, uint32_t* size, uint32_t limit) {
  if (limit > 65535) {
    *min = -32768;
    *size = 65536;
    return 1;
  }
  return scan(count, d, min, size, limit, narrow_span<int16_t, uint16_t>());
}

int value_range_u16(uint32_t count, const uint16_t* d, int32_t* min, uint32_t* size, uint32_t limit) {
  if (limit > 65535) {
    *min = 0;
    *size = 65536;
    return 1;
  }
  return scan(count, d, min, size, limit, narrow_span<uint16_t, uint16_t>());
}

int value_range_i32(uint32_t count, const int32_t* d, int32_t* min, uint32_t* size, uint32_t limit) {
  return scan(count, d, min, size, limit, narrow_span<int32_t, uint32_t>());
}

int value_range_u32(uint32_t count, const uint32_t* d, int32_t* min, uint32_t* size, uint32_t limit) {
  return scan(count, d, min, size, limit, narrow_span<uint32_t, uint32_t>());
}

int value_range_i64(uint32_t count, const int64_t* d, int32_t* min, uint32_t* size, uint32_t limit) {
  return scan(count, d, min, size, limit, [](int64_t lo, int64_t hi, uint64_t* s) {
    if (lo < INT32_MIN || lo > INT32_MAX) return false;
    uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    if (span > 0xFFFFFFFFull) return false;
    *s = span;
    return true;
  });
}

}  // namespace tv
