#include "kernels/maxmin.h"

#include <cstring>

#include "engine/error.h"

namespace tv {

namespace {

template <class T>
void minmax(uint32_t n, const T* d, void* lo_out, void* hi_out) {
  T lo = d[0], hi = d[0];
  for (uint32_t i = 1; i < n; ++i) {
    T v = d[i];
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  std::memcpy(lo_out, &lo, sizeof(T));
  std::memcpy(hi_out, &hi, sizeof(T));
}

}  // namespace

void maxmin_vector(uint32_t t, uint32_t n, const void* data, void* min, void* max) {
  switch (t) {
    case 2: minmax(n, static_cast<const int8_t*>(data), min, max); return;
    case 3: minmax(n, static_cast<const int16_t*>(data), min, max); return;
    case 4: minmax(n, static_cast<const int32_t*>(data), min, max); return;
    case 5: minmax(n, static_cast<const double*>(data), min, max); return;
    default: TV_SIGNAL(EN_INTERNAL, 0, "maxmin", 185);
  }
}

}  // namespace tv
