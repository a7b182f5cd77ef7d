// The GTK session painted with the colour scheme in use (the display set
// of devtools/colourdlg.h): each cell of the session's log and of the edit
// and trace windows names the scheme's element whose foreground and
// background it takes (gui::ATTR_SCHEME, the element codes of
// devtools/colours.h), and the toolkit looks the colours up in the tables
// the session gives it. While the display set is the built-in black on
// white the windows keep their own colours.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tv {
namespace editor {
struct EditRecord;
}
namespace gui {
class SessionScreen;
}

// A cell painted with the scheme's foreground of element fg and background
// of element bg, in the video mode given.
uint32_t scheme_cell(uint8_t fg, uint8_t bg, uint32_t mode = 0);
// The element of a character of a function or script by its colour class
// (editor/colour.h).
uint8_t scheme_element_of_class(uint8_t cls);
// The characters of idioms in a line (the primitives of an idiom's pattern,
// blanks between them included), by the line's colour classes: strings,
// comments and names take part in none.
std::vector<bool> scheme_idioms(const std::u32string& line, const std::vector<uint8_t>& classes);
// The attributes of a line of a window (editor::TextColours): a function's
// or script's characters by their classes (idioms in their own colour when
// asked for), a variable's by the kind of its value (read-only characters
// in theirs), a tracer's current line as the traced line. A function whose
// call is pendent or suspended (editor::CallState) has that element's
// background, and its colours where the text has none of its own.
void scheme_text_colours(const editor::EditRecord& r, const std::u32string& line, const std::vector<uint8_t>* classes,
                         bool current, std::vector<uint32_t>& attrs, bool idioms, int call_state = 0);
// A line of the session's log: the input line and lines typed over take
// the input line's colours, the others the session's.
uint32_t scheme_log_cell(bool input);
// Whether a line of the session's log is painted as input: a line changed
// (modified) or the one typed into (current), as Colours\Settings has it
// (input lines coloured; only the current one) when scheme_follow last
// read it.
bool scheme_input_coloured(bool modified, bool current);
// What a frame shows where no text is: the session's background, or a
// window's.
uint32_t scheme_ground(bool session);

// Follows the display set: whether the windows paint with a scheme; the
// toolkit gets the colours, and the editor's windows their colouring, when
// that changed since the last call.
bool scheme_follow(gui::SessionScreen* screen);
// Forgets what the toolkit was given (a new session screen).
void scheme_forget();

}  // namespace tv
