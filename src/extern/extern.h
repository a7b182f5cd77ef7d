// External code: functions of shared libraries bound by ⎕NA.
#pragma once

namespace tv {

// Installs ⎕NA, I-beam 950 (the loaded libraries), the engine's calls of
// external functions, their release and the workspace-load hook.
void extern_install();

}  // namespace tv
