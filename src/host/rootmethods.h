// Root's methods served by the host (Bind, GetBuildID, SetServiceState,
// GetServiceState), installed after the GUI core and the sockets.
#pragma once

namespace tv {
void root_methods_install();
}
