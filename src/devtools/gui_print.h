// The session's printing: the log, the object of an edit window and the
// object named under the cursor go through the print layout to the
// printer the settings file names ("Printing\PrinterField", a Printer's
// PName: `name,file:/path.pdf` or `name,cups`; empty: the default CUPS
// destination), with its header, footer, line number, wrap and margin
// settings ("Printing\...").
#pragma once
#include <string>
#include <vector>

#include "gui/backend/backend.h"
#include "gui/printlayout.h"

namespace tv {

// What is printed: functions and operators, variables (and scripts), the log.
enum PrintKind { PRINT_FUNCTION = 10, PRINT_VARIABLE = 11, PRINT_LOG = 12 };

// The layout and the document the settings file asks for, for a kind.
void print_settings_read(int kind, gui::PrintSettings* s, gui::PrintDocument* d);

// A margin of the settings file ("1.5", in centimetres when cm) in
// inches; 0 for a text that is no number or is negative.
double print_margin_inches(const std::string& text, bool cm);

// Prints lines (the first first) of the object named (kind as above; for
// a function its fix time and author fill the templates' fields). Empty
// when printed, else why nothing was.
std::u32string session_print(const std::vector<std::u32string>& lines, int kind, const std::u32string& name);

// Print Setup: the window system's printer dialog starts at the printer
// the settings name (a file as the dialog's printer of files at that
// file); what the user accepts gives the new printer text (`Session,file:
// PATH` for a PDF or PostScript file, `NAME,cups`), empty for nothing
// printable.
gui::PrintSetup print_setup_of_field(const std::u32string& printer);
std::u32string print_field_of_setup(const gui::PrintSetup& ps);

}  // namespace tv
