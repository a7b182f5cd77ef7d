#include "host/install.h"

#include "sysfn/dispatch.h"
#include "sysfn/dmx.h"
#include "sysfn/errfns.h"
#include "sysfn/sysvars.h"

namespace tv {

void install_subsystems() {
  static bool done = false;
  if (done) return;
  done = true;
  sysvars_install();
  sysfn_install(u"EM", quadem, nullptr);
  sysfn_install(u"SIGNAL", quadsignal, quadsignal);
  sysfn_install(u"UCS", quaducs, quaducs);
}

}  // namespace tv
