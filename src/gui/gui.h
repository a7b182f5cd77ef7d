// The GUI objects' entry points for the rest of the interpreter.
#pragma once
#include <string>

namespace tv::gui {

// Installs ⎕WC ⎕WG ⎕WS ⎕WN and the GUI objects' hooks.
void gui_install();
// After a load: the saved objects are checked and made again; the lines of
// the report of what could not be are written out.
void gui_after_load();
void gui_report_line(const std::string& utf8);

}  // namespace tv::gui
