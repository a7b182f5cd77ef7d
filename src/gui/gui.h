// The GUI objects' entry points for the rest of the interpreter.
#pragma once
#include <string>

#include "ws/ws.h"

namespace tv::gui {

// Installs ⎕WC ⎕WG ⎕WS ⎕WN and the GUI objects' hooks.
void gui_install();
// After a load: the saved objects are checked and made again; the lines of
// the report of what could not be are written out.
void gui_after_load();
void gui_report_line(const std::string& utf8);
// The object a value names (a reference or a name from the current space):
// its handle, 0 for a namespace that is no object. VALUE ERROR when a name
// names nothing.
uint32_t gui_object_arg(Ref v);

}  // namespace tv::gui
