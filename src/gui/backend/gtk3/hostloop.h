// The interpreter inside another program's GTK main loop (libtarvok.so in a
// container program): a source of that program's default main context
// serves the interpreter's event loop between the program's calls.
#pragma once

namespace tv::gui::gtk3 {

// Attaches the source once (later calls do nothing): it wakes when the
// event loop's descriptor is readable or `ready` answers 1, and calls
// `round` then. `ready` answers -1 while the interpreter must not be served;
// the source then neither polls the descriptor nor dispatches. Only the
// thread that attached it is served: another thread iterating the context
// finds it never ready.
void host_loop_attach(int loop_fd, int (*ready)(), void (*round)());

}  // namespace tv::gui::gtk3
