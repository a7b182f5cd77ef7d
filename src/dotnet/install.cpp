// Installing the .NET interface's hooks.
#include "dotnet/dotnet.h"
#include "dotnet/ndispatch.h"
#include "dotnet/net.h"
#include "dotnet/netcontrol.h"

namespace tv::dotnet {

// Runs the install step of each part of the .NET interface once per process, in a fixed order; the
// flag is set before the first step, so a later or nested call returns at once.
void objects_install();
void using_forget();
void collections_install();
void signal_install();

[[gnu::cold]] void dotnet_install() {
  static bool done = false;
  if (done) return;
  done = true;
  loader_install();
  objects_install();
  using_install();
  members_install();
  refarith_install();
  collections_install();
  signal_install();
  events_install();
  export_install();
  tables_install();
  methodinfo_install();
  ndispatch_install();
  netcontrol_install();
  databind_install();
}

}  // namespace tv::dotnet
