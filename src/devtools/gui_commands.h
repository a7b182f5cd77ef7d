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

// A text of a box made from its template: the first "%ls" replaced by the
// argument and "%%" by "%" (a template without "%ls" unchanged), at most
// 256 characters.
std::u32string box_format(const std::u32string& tmpl, const std::u32string& arg);

// The CONFIRM box's templates: its title, the question, the object there
// and the one that would replace it, each filled by box_format.
struct ConfirmTemplates {
  const char32_t* title;
  const char32_t* question;
  const char32_t* existing;
  const char32_t* replacing;
};
const ConfirmTemplates& confirm_templates();

}  // namespace tv
