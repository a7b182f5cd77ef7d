// Scalar functions, match and grading on .NET references.
#include "dotnet/net.h"

namespace tv::dotnet {

void refarith_install() {}

}  // namespace tv::dotnet
