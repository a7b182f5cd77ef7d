// The array services handed to code in the interpreter's process
// (Tarvok_GetSTarvok's array_services): values made and read by number.
// Each value is held by a native-data handle pocket of its own on that
// sub-kind's live list (word 4 the value), named by its handle number, so
// compaction moves it like any root and a replaced workspace takes the
// number's meaning with it.
#pragma once

#include "com/tarvok_host.h"
#include "ws/ws.h"

namespace tv {

TarvokArrays* host_array_services();
// The metadata records' services (array_services_ext); the tree they build
// shown on the Explorer's .NET page beside the bridge's assemblies.
TarvokArraysExt* host_array_services_ext();
void host_metadata_install();
// The methods work on the calling thread from now on (serve), or on none.
void host_arrays_serve(bool serve);
// The interpreter's own code hands a value over (a counted reference the
// services take over): its number, 0 when none is left.
TarvokValue host_arrays_hold(Ref v);
// Values the services hold now.
uint32_t host_arrays_held();

}  // namespace tv
