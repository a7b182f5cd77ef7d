// Edit and trace windows on the character terminal.
//
// When the session runs on a usable terminal, this is the editor's host:
// each window of the editor core gets an entry in the window table, and
// the window that has the keyboard fills the terminal's alternate screen,
// its last row a status row (name, position, Ins/Rep, the last message).
// The screen is drawn into a host buffer and shown through the forms'
// refresh, which sends changed cells only; the terminal's title (OSC 2)
// names the window shown. Leaving the last window gives the normal screen
// back with the session's output as it was.
//
// Keys come through the type-ahead queue from the forms' key reader (see
// termkeys.h). The windows are served before the session reads its next
// line, and by a waiting ⎕ED until its windows are closed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "screen/buffer.h"

namespace tv::editor {

// Makes the terminal the editor's host and the session's line reader
// serve open windows first.
void termwin_install();
// Whether any edit or trace window is open on the terminal.
bool termwin_open();
// Serves the windows: until none is open, or (modal) until a waiting
// ⎕ED's windows are closed. Returns the code of a tracer key that resumes
// execution (Enter or Ctrl+T), or 0.
int32_t termwin_serve(bool modal);

// One key to the window that has the keyboard (what the serving loop
// does with each key); the rows and columns of the screen given.
int32_t termwin_key(int32_t code, int rows, int cols);
// The screen as the window that has the keyboard shows it, and the
// cursor's place in it.
void termwin_paint(screen::Buffer& b, int* crow, int* ccol);
// The same for any open window (the GTK session shows each in a frame),
// with the line each row shows (-1: none) when `lines` is given.
void termwin_paint_window(int number, screen::Buffer& b, int* crow, int* ccol, std::vector<int32_t>* lines = nullptr);
// A screen with colours of its own (the GTK session's schemes) colours the
// windows' text: the attributes of a line's characters (one more for the
// cells past its end) from the window, the line, its characters' colour
// classes (editor/colour.h; null for a text not coloured) and whether it
// is a tracer's current line. Null (the default): the terminal's colours.
struct EditRecord;
using TextColours = void (*)(const EditRecord& r, const std::u32string& line, const std::vector<uint8_t>* classes,
                             bool current, std::vector<uint32_t>& attrs);
void termwin_set_text_colours(TextColours f);
// A click on a window's text: the caret to `line` (an index of the
// buffer; past the last line, the last) at the window's `col`th shown
// column; a selection goes.
void termwin_click(int number, int32_t line, int col);
// Lines dropped on a window's text at the cell a click at `line`, `col`
// would put the caret on: they go in there as a paste puts them. False,
// and nothing changes, without lines, for a read-only window, or `refused`.
bool termwin_drop(int number, int32_t line, int col, const std::vector<std::u32string>& lines, bool refused);
// The text Find Next and Find Previous (NX, PV) look for, as the search
// box of a GTK frame's tool bar gives it.
void termwin_set_search(const std::u32string& text);
// The window that has the keyboard (0: none) and the text of the status
// row's message.
int termwin_current();
std::u32string termwin_message();

}  // namespace tv::editor
