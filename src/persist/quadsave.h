// ⎕SAVE and ⎕LOAD.
#pragma once

namespace tv {

void quadsave_install();

// After a load: when the image was saved by 1 ⎕SAVE from a running line,
// true when the caller asked to resume and the saved engine state is
// sound (the ⎕LOAD that loaded goes on there); otherwise the saved state
// is dropped and the running lines are cut down to the newest suspension,
// as a save from a nested level would have cut them.
bool saved_state_take(bool resume);

// Writes the image of the workspace as a fresh ⎕SAVE would (no SI, ⎕WSID
// empty) to the descriptor at its offset, from a copy of the process: the
// running workspace is not changed. Whether it was written.
bool snapshot_image_to(int fd);

}  // namespace tv
