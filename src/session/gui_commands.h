// The session's commands: numbers carried by the menu items and tool
// buttons of the session and of edit and trace frames, each bound to an
// action name ("[WSLoad]", "[Off]" ...) and to the input code whose key a
// menu caption shows; and the menu state worked out as a menu opens.
#pragma once
#include <cstdint>
#include <string>

namespace tv {

struct SessionCommandRow {
  int command;
  const char* action;  // the bracketed name
  int32_t key;         // an input code, or 0
};

// The command of an action name (without regard to case; the first row
// that names it), or 0.
int action_to_command(const std::u32string& action);
// The name of a command (the first row that has it), or empty.
std::u32string command_name(int command);
// The input code an editing command sends to its window, or 0.
int32_t command_key(int command);
size_t command_count();
const SessionCommandRow& command_row(size_t i);

// What the state of a menu item depends on.
struct MenuContext {
  int kind = 0;          // the window: 0 the session, 1 a tracer, 2 an editor
  bool read_only = false;
  bool busy = false;     // APL is running and the window does not wait for input
  bool held = false;     // output is held
  bool can_undo = false, can_redo = false;
  int windows = 1;       // windows of the session (the session's own included)
};
// Whether the item of `command` is enabled, and its caption when the state
// changes it (empty: as it is).
bool command_enabled(int command, const MenuContext& m);
std::u32string command_caption(int command, const MenuContext& m);

}  // namespace tv
