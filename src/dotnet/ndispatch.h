// .NET objects as COM dispatch interfaces (ndispatch.cpp).
#pragma once
#include "dotnet/bridge_abi.h"

namespace tv::dotnet {

// A proxy (count 1) over a new dispatch answered by reflection for a
// library handle, which it takes over; null for none.
void* ndispatch_wrap(NetHandle* h);
// A proxy over any IDispatch (its AddRef called once), its count 0.
void* ndispatch_new(void* inner);
// Whether an interface is one of these proxies or dispatches.
bool is_ndispatch(void* p);
// ⎕NQ OLEQueryInterface of NetClient objects.
void ndispatch_install();

}  // namespace tv::dotnet
