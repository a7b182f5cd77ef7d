// The .NET interface (see net.h): installed once at start-up after the GUI
// objects and the external functions, whose hooks it chains.
#pragma once

namespace tv::dotnet {
void dotnet_install();
}  // namespace tv::dotnet
