// Plugging the subsystems into the engine: every service hook, handler table
// entry and clear-workspace step is installed here, once, before the first
// workspace is set up.
#pragma once

namespace tv {

void install_subsystems();

}  // namespace tv
