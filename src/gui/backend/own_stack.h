// The toolkit module entered on the interpreter thread's own stack only,
// once a binding of a managed runtime uses the toolkit in this process
// (choose.cpp turns it on: gui::toolkit_on_own_stack).
#pragma once
#include "gui/backend/backend.h"

namespace tv::gui {

// A backend that runs each of inner's methods on the own stack, the
// outermost entry into the module between begin() and end(its word); its
// sink is inner's (set on both).
Backend* own_stack_backend(Backend* inner, void* (*begin)(), void (*end)(void*));
// The module's loop host (a loop::LoopHost*) and GUI hook, put in the
// event loop in place of the module's own, run on the own stack; a null
// one is left as it is.
void own_stack_loop(void* loop_host, void (*gui_hook)());

}  // namespace tv::gui
