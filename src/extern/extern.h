// External code: functions of shared libraries bound by ⎕NA.
#pragma once
#include "ws/ws.h"

namespace tv {

// Installs ⎕NA, I-beam 950 (the loaded libraries), the engine's calls of
// external functions, their release and the workspace-load hook.
void extern_install();

// ---- within the subsystem ------------------------------------------------------
// Applies a function of an auxiliary processor (niladic: no arguments).
int ap_apply(Ref fn, bool niladic);
// After a workspace is loaded: the processors' functions leave their names.
void ap_workspace_loaded();
void ap_install();
void arb_install();

}  // namespace tv
