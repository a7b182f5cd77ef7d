// StatusFields whose Style names a piece of the interpreter's state (IO,
// ML, SI, TRAP, DQLen, ThreadCount) show it: ⎕IO and ⎕ML as numbers, red
// when not their defaults; the SI depth, red when not 0; a TRAP field
// empty, red while ⎕TRAP is set; the events waiting; the threads, red when
// more than one. A refresh touches only the fields whose state changed
// since the last one.
#pragma once
#include <cstdint>

namespace tv::gui {

// Bring the fields up to date (reset: every field is set again).
void state_fields_refresh(bool reset);
// A new field gets its first text.
void state_field_made(uint32_t h);

}  // namespace tv::gui
