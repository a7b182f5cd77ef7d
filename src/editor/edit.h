// Edit windows without a screen: opening a name for editing, the key
// commands of an edit window, fixing the text back and closing.
//
// A window is an EditRecord in the editor's table, numbered 1 to 255 (0 is
// the session). Opening decides how the object is edited (its EditType) and
// fills the buffer from its value; fixing turns the lines back into the
// object through ⎕FX's path (functions), the script fixer (namespaces,
// classes, interfaces) or an assignment (texts). Nothing in the workspace
// refers to a record, so a record lives until it is closed or the editor is
// reset (a clear workspace).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "editor/buffer.h"

namespace tv::editor {

enum EditType : uint32_t {
  EDT_UNKNOWN = 0,
  EDT_FUNCTION = 1,
  EDT_CHAR_MATRIX = 2,
  EDT_NUMERIC = 4,
  EDT_MIXED = 8,
  EDT_NESTED = 16,
  EDT_OR = 32,
  EDT_FILE = 64,
  EDT_CHAR_VECTOR = 128,
  EDT_NAMESPACE = 256,
  EDT_CLASS = 512,
  EDT_INTERFACE = 1024,
  EDT_SESSION = 2048,
  EDT_SIGNATURE = 4096,
};
constexpr uint32_t EDT_SCRIPTS = EDT_NAMESPACE | EDT_CLASS | EDT_INTERFACE;

// The edit type a ⎕ED or )ED type character asks for: 0 for none (the
// value decides), -1 for a character that names no type (DOMAIN ERROR),
// -2 for a type that cannot be asked for (NONCE ERROR).
int32_t edit_type_of_char(char32_t c);

// Read-only bits: 1 the value has no text form (or the name is locked), 4
// asked for by the caller.
// RO_LOCALISED: a function window whose name a call on the SI has localised,
// for as long as it stays so.
constexpr uint32_t RO_NO_TEXT = 1, RO_LOCALISED = 2, RO_ASKED = 4;

// A text selection: from (first_line, first_column) up to, not including,
// (last_line, last_column); as a column block, the same columns of each
// line.
struct Selection {
  int32_t first_line = 0, first_column = 0, last_line = 0, last_column = 0;
  bool empty() const { return first_line == last_line && first_column == last_column; }
};

struct EditRecord {
  int number = 0;
  int kind = 2;            // 1 tracer, 2 edit window
  std::u32string name;     // as given (possibly dotted)
  std::u32string script;   // a class member: the name of the script shown
  std::u32string space;    // the path of the namespace current when it opened (#.a.b)
  // The APL thread that opened the window; a tracer's calls are on that
  // thread's SI (SingleTrace's one tracer: the thread whose call it shows).
  int32_t tid = 0;
  uint32_t type = EDT_UNKNOWN;
  uint32_t read_only = 0;
  bool is_new = false;     // the name had no value when opened
  uint32_t modal = 0;      // the waiting ⎕ED's count when opened
  int32_t trace_conversion = 0;
  bool marks_changed = false;  // a stop, trace or monitor mark was set or cleared  // a tracer turned into an edit window: its traced line + 1
  EditBuffer buf;
  std::u32string status;   // the last message shown for this window
  // The line selection: lines anchor … anchor+extent-1 (extent > 0) or
  // anchor+extent+1 … anchor (extent < 0); 0 is none. While marking, caret
  // moves extend it.
  int32_t sel_anchor = 0, sel_extent = 0;
  bool marking = false;
  // The text selection: from its anchor to the caret (none when not set).
  bool text_sel = false, column_block = false;
  int32_t tsel_line = 0, tsel_column = 0;
  // Where the caret was when the window opened (HO), and the positions
  // saved before jumps inside the window (EP goes back to them first).
  int32_t home_line = 0, home_column = 0;
  std::vector<std::pair<int32_t, int32_t>> nav;
  bool reload_pending = false;  // its name was assigned since it was shown
};

// Opens a window on a name: the type asked for (0: the value decides),
// read-only bits asked for. Returns its number; 0 when nothing was opened
// (the host shows why). An open window on the same name is returned.
int edit_open(const std::u32string& name, uint32_t type, uint32_t read_only = 0);
EditRecord* edit_record(int number);
// A window of the kind given (1 a tracer, read-only) holding the lines.
int edit_open_record(const std::u32string& name, int kind, std::vector<std::u32string> lines);
// Every open window, in number order.
std::vector<int> edit_windows();

// The results of edit_key.
enum KeyResult : int { KEY_DONE = 0, KEY_CLOSED = 1, KEY_OPENED = 2 };
// One input code (a character, or a negative code of base/keys.h) to
// a window.
int edit_key(int number, int32_t code);
// Fixes the window's text back (key: the exit or fix code that asked).
// False when it did not fix (the host was shown why; the window stays).
bool edit_fix(int number, int32_t key);
void edit_close(int number);
// Closes every window (a clear workspace).
void edit_reset();
// Windows whose names were assigned meanwhile show the new values (the
// selection and caret go back to the start) unless they hold changes not
// yet fixed; a window whose name lost its value closes. The screen calls this before it paints or takes a key.
void edit_reload_pending();

// The marks of the lines given (-1: no line), one byte each: the line's
// stop, trace and monitor marks (bits 0-2, as the line words of a
// function), or MARKS_NONE for a line that takes no marks (not a line of a
// function, or a tracer whose call has gone).
constexpr uint8_t MARKS_NONE = 0x80;
std::vector<uint8_t> edit_line_marks(int number, const std::vector<int32_t>& lines);
// Flips marks (1 stop, 2 trace, 4 monitor) of a line: a tracer's reach
// its running function at once, an edit window's the function it fixes.
// False when the line takes no marks.
bool edit_toggle_line_marks(int number, int32_t line, uint32_t marks);

// The name a function text or script defines (empty: none).
std::u32string edit_defined_name(const EditRecord& r);
// The window's title: the path of its namespace (none for the root) and a
// dot, then the name its text defines (a function), or the name it edits;
// "[Untitled]" when there is none.
std::u32string edit_caption(int number);

// A waiting ⎕ED: windows it opened and not yet closed, and the names
// fixed by EP meanwhile.
uint32_t edit_modal_count();
uint32_t& edit_modal_state();
std::vector<std::u32string>& modal_fixed_names();
void quaded_install();

// ⎕ED, )ED and the editor's I-beams. Called once at start-up.
void editor_install();

}  // namespace tv::editor
