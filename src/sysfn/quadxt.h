// ⎕XT: external variables bound to their files.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

// The size in bytes of the file of the external variable v (its own special
// pocket); NONCE ERROR for any other value.
int64_t xt_file_size(Ref v);
// Installs ⎕XT and the assignment to external variables (after the object
// layer's assignment hook).
void quadxt_install();

}  // namespace tv
