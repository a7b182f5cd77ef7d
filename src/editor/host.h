// What the editor asks of the session manager that shows its windows.
//
// The editor core owns every edit and tracer record and their text; a
// screen (the terminal's window table, or GTK frames) shows them and sends
// keys back through edit_key. The core reaches that screen only through
// these calls. Without a screen the default host keeps the windows in the
// editor's own table and remembers the messages and beeps it was given, so
// that a session without windows, and tests, see what happened.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tv::editor {

struct EditorHost {
  // A window was made for the record numbered `number` (jwm_add_window);
  // false when the screen cannot take one more (nothing is opened).
  bool (*add_window)(int number) = nullptr;
  // The record's window goes (jwm_close_number).
  void (*close_window)(int number) = nullptr;
  // The window takes the focus (jwm_take_object).
  void (*focus)(int number) = nullptr;
  // A message box (text at most 80 characters).
  void (*message)(const std::u32string& text) = nullptr;
  void (*beep)() = nullptr;
  // A waiting ⎕ED: serves the windows until edit_modal_count() is 0. Null:
  // no screen can serve them, and the windows stay open.
  void (*modal_loop)() = nullptr;
  // The clipboard: lines put there by copy and cut, and the lines it holds
  // for paste. Null: the editor keeps its own (no screen to share with).
  void (*clipboard_set)(const std::vector<std::u32string>& lines) = nullptr;
  std::vector<std::u32string> (*clipboard_get)() = nullptr;
};

// The installed host (the default one until a screen installs its own).
EditorHost& editor_host();
// The default host's record of what it was told.
struct HostLog {
  std::vector<std::u32string> messages;
  int beeps = 0;
};
HostLog& host_log();

}  // namespace tv::editor
