// ⎕SAVE and ⎕LOAD.
#pragma once

namespace tv {

void quadsave_install();

}  // namespace tv
