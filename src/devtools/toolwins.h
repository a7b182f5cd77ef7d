// The development tools' windows on the interpreter's side: the Workspace
// Explorer, Find Objects, Object Properties and the Language Bar, shown by
// the toolkit module (gui/backend/tools_screen.h) from the models of this
// folder.
//
// What the user does in a window comes as an act, recorded when it comes
// and served at the prompt (tools_serve), where the workspace may be read
// and changed. An act that would change the workspace while APL code runs
// is refused at once ("Cannot delete when running code or printing." on
// the window's status line) and changes nothing.
#pragma once
#include <string>

namespace tv::gui {
class ToolsScreen;
struct ToolsEvents;
}  // namespace tv::gui

namespace tv::devtools {

// What the session gives the windows.
struct ToolsHost {
  bool (*at_prompt)() = nullptr;       // the session waits for input
  void (*type)(char32_t c) = nullptr;  // a character typed into the session's input
  void (*wake)() = nullptr;            // have tools_serve called at the prompt
  void (*settings_saved)() = nullptr;  // the configuration dialog wrote the settings
  // The Explorer's Print: the objects of these full names printed in turn.
  void (*print_names)(const std::vector<std::u32string>& names) = nullptr;
};

void tools_attach(const ToolsHost& host);
void tools_detach();

// A session command that opens a tool window: Workspace Explorer (16441),
// Find Objects (16443), Object Properties of `name` (16442; the name under
// the cursor), the Language Bar (16672), the configuration dialog (16437),
// the same on its Print page (Print Setup, 16489), the colour-scheme dialog
// (16448).
// False for another command, or
// when the toolkit has no tool windows (the reason is on the status line).
bool tools_command(int command, const std::u32string& name, std::u32string* why);

// Serves the acts recorded since the last call (at the prompt).
void tools_serve();
// At each prompt: the open Explorer follows the workspace (only what
// changed is shown again).
void tools_refresh();

// Tests: the windows shown on `screen` in place of the toolkit's; the acts
// table the windows report through.
const gui::ToolsEvents* tools_use_screen(gui::ToolsScreen* screen);

}  // namespace tv::devtools
