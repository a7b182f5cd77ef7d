// Shared constants: the Boolean-valued int8 scalars 0 and 1, the empty
// numeric and character vectors and the cache of small integer scalars. They
// are returned by reference, never allocated again.
#pragma once
#include "ws/ws.h"

namespace tv {

// Build the shared constants of a clear workspace.
void constants_init();

inline Ref shared_zero() { return sysw(SW_ZERO); }
inline Ref shared_one() { return sysw(SW_ONE); }
inline Ref shared_empty_num() { return sysw(SW_EMPTY_NUM); }
inline Ref shared_empty_char() { return sysptr(SP_EMPTY_CHAR); }

}  // namespace tv
