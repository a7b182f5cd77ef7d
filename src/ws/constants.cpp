#include "ws/constants.h"

#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv {

namespace {
Ref int8_scalar(int v) {
  Ref p = pocket_alloc(ET_INT8, 0, 1);
  W(p, 3) = 0;
  *at<int8_t>(p + 12) = static_cast<int8_t>(v);
  W(p, 2) |= POCKET_SQUEEZED;
  return p;
}
}  // namespace

void constants_init() {
  sysw(SW_ZERO) = int8_scalar(0);
  sysw(SW_ONE) = int8_scalar(1);
  Ref e = pocket_alloc(ET_INT8, 1, 0);
  W(e, 2) |= POCKET_SQUEEZED;
  sysw(SW_EMPTY_NUM) = e;
  Ref c = pocket_alloc(ET_WCHAR8, 1, 0);
  W(c, 2) |= POCKET_SQUEEZED;
  sysptr(SP_EMPTY_CHAR) = c;
  // The cache of shared integer scalars from the lower to the upper bound.
  uint32_t n = static_cast<uint32_t>(g_cache_hi - g_cache_lo + 1);
  Ref cache = pocket_alloc(ET_NESTED, 1, n);
  sysw(SW_INT_CACHE) = cache;
  for (int32_t v = g_cache_lo; v <= g_cache_hi; ++v) {
    Ref s;
    if (v == 0 || v == 1) {
      s = sysw(SW_ZERO + static_cast<uint32_t>(v));
      ++W(s, 1);
    } else {
      s = int8_scalar(v);
    }
    W(sysw(SW_INT_CACHE), 4 + static_cast<uint32_t>(v - g_cache_lo)) = s;
  }
}

}  // namespace tv
