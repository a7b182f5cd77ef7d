// ⎕VFI, both valences: the right argument (a character scalar or vector)
// split into fields, blank-separated, or at the left argument's characters;
// the result is (validity flags)(values), one of each per field.
#pragma once

namespace tv {

int quadvfi();

}  // namespace tv
