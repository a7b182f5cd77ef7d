// The interpreter services table handed to libraries (svc/tarvok_services.h).
#pragma once
#include <cstddef>

namespace tv {

// The table; null when none is built.
const void* na_services_table();

// Roots the libraries hold: the count now, and letting go of those above
// a count (at the end of a call, however it ends).
size_t na_services_mark();
void na_services_release_to(size_t mark);

}  // namespace tv
