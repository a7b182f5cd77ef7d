// The GTK session (SESSION_MODE=gui, or +s with DISPLAY set): the session's
// log in a window of its own with a menu bar, a tool bar and a status bar;
// edit and trace windows in frames of their own. The log, its keys and the
// log file are the screen session's (screensession.h); the windows are the
// editor core's, painted and keyed as on the terminal (editor/termwin.h),
// each in its frame. The toolkit lives in the module tarvok-gtk3.so.
//
// Keys: Enter runs the line, Escape undoes a line's change in the session
// and fixes and closes an edit window, Ctrl+T traces the line, Ctrl+C
// interrupts, the Pause key holds the session's output (while it is held
// every other key is swallowed), Shift+Pause is the strong interrupt (APL
// stops as soon as it can; not while a modal ⎕ED waits); while APL runs the
// windows are served between its lines every tenth of a second: the log
// shows the output so far, Ctrl+C, Pause and the Interrupt button act at
// once and other keys
// wait for the prompt; the character keys of the settings
// (KeyboardShortcuts\chars\..., see docs/apl-keys.settings) type APL
// symbols: Alt+i types ⍳.
//
// Menus (F10 opens the bar): the commands of gui_commands.h; the file
// commands ask through file boxes that do not wait; the workspaces loaded
// or saved end the File menu (gui_recent.h; Shift with a choice runs
// )XLOAD); closing the frame or File > Exit asks through the exit box
// (SaveSessionOnExit, SaveContinueOnExit, SaveLogOnExit remember its
// boxes; with pop-ups suppressed it answers Yes with none). Session >
// Status shows the status messages in a tool window that docks and floats;
// a docked one's caption collapses or enlarges its pane (also from its
// menu: the right button on the caption, or Alt+=).
// Trace windows gather in the Debugger window, a tab for each APL thread
// with trace windows (its strip hidden while there is only thread 0's),
// each tab showing the thread's trace window presented last; with
// ClassicMode set each trace window is a frame of its own. A thread's trace
// windows stay while the session is in another thread, and close once
// their calls have left that thread's stack. Choosing a tab gives its
// thread the session (as )TID does; a thread not suspended at its prompt
// is refused with a message): its trace window comes to the front and the
// SI Stack window shows its stack. A key or command in a trace window of
// another thread than the session's goes to that thread first, then acts
// there.
// Session > Event Viewer lists the GUI events logged, a column for each
// of their ten texts, renewed at every prompt.
// Session > Threads lists the threads (number, state, flags, ⎕TREQ) and
// Session > Token Pool the pool's tokens, each in a tool window renewed at
// every prompt.
// Value tips: the pointer resting on a name of the log (ValueTips\Delay
// milliseconds, default 500; ValueTips\Enabled 0 turns them off) opens a
// read-only window of the value at the pointer that never takes the
// keyboard; any key, or the pointer in another cell, closes it. Not with
// Shift held, nor for an undefined name, nor while APL runs.
// Edit and trace windows of functions and scripts show mark columns left
// of the text (TraceStopMonitor: 32 trace, 64 stop, 128 monitor; all three
// when unset): a click on a line's box flips that mark, in a trace window
// at once, in an edit window when it fixes; View > Trace, Stop, Monitor
// show or hide a column in every window and keep the choice, and so does
// the columns' own menu (the right button on them), which also sets or
// clears a monitor on every line. Right of them the outline column (when
// the window's type shows it) has a box where each block of more than one
// line starts: a click collapses the block or opens it again (an edit
// window's caret inside goes to its first line; a trace window's current
// line is never hidden).
// The tray icon (unless InterruptThread is 0; a StatusNotifierItem on the
// session bus, its tip the caption and " Settings"): its menu's Weak
// Interrupt, Strong Interrupt and Show Session (also its click).
// The log and the edit and trace windows paint with the colour scheme in
// use (gui_colours.h), chosen in Session > Colours and applied at once.
// While )SAVE or )LOAD moves an image of a megabyte or more the status bar
// shows a progress bar, drawn at once (nothing else is served then).
// The middle button held on a row of the log or of an edit or trace
// window shows the whole of its line in a pop-up (a window's line after its
// number in brackets), wrapped at the screen's edge; letting go closes it.
// Edit and trace frames end in a status line of three parts: the state of
// what is edited (or the window's message), who fixed the function last
// and when, or the shape and depth of the value (the longest text that
// fits), and the caret's place; a value tip's has the first two. A
// question of the window (Find, Replace) is asked on the grid's last row.
// The menus of ⎕SE's menu bars (gui/sessionobj.h) follow the session's
// own; an item chosen there fires its Select, whose callback runs between
// waits at the prompt, its output above the input line.
// Edit and trace frames have a tool bar (ToolBarsOnEdit, on unless 0;
// the buttons of gui_edittools.h): a tracer's stepping buttons, line
// numbers, commenting, the search box (Enter finds the next match,
// Shift+Enter the previous, Escape closes the frame; its list the texts
// searched for before), search options and a script's refactoring. A
// click on a frame's text puts the caret in that cell. View > Tree View
// shows, for windows of the edit type, a pane left of the text with the
// name and a script's members by kind; choosing one takes the caret to
// its first line. Saving the configuration dialog gives the frames open
// their tool bars, status lines and rulers as StatusOnEdit,
// ToolBarsOnEdit and RulersOnEdit now say.
// With RulersOnEdit set, edit and trace frames show a column ruler above
// the text; dragging on it puts the comments of the selected lines (or the
// caret's line) at the column where the pointer is.
// The greeting: GREET_BITMAP's picture (a name without a folder is looked
// for in the folder TARVOK names; read by the drawing module's readers)
// shows in a borderless window in the middle of the screen from the start
// until the first prompt or the first box; a file that is no picture
// shows none.
// The layout for the next start: WindowRects\Session, EditWindow,
// TraceWindow and those of the tool windows ("left,top,right,bottom") and
// Dock\Status, SIstack, Threads, TokenPool and EventViewer (docked,
// floating or hidden) in the settings file; a tool window left open opens
// again at the start as it was (the Event Viewer only when asked for).
// With nothing stored, SI Stack, Threads and Token Pool open docked in the
// session frame, Status and the Event Viewer floating.
// File > Load Session, Save Session and Save Session As read and write ⎕SE
// as a session file (SESSION_FILE names the first one); the exit box's
// Save Session Configuration saves it before the session ends (without a
// session file, or when it cannot be written, the session goes on).
#pragma once
#include <cstdint>
#include <string>

namespace tv {

// Opens the session window; false (with the reason) when the toolkit
// cannot start, and nothing changes.
bool gui_session_start(std::string* why);
bool gui_session_on();
// At the end: the log file is written and the windows go.
void gui_session_end();

// The input code of a key of a session window: its key number (the
// platform's virtual keys; 0 for a character key), the character it types
// and the modifiers (1 Shift, 2 Ctrl, 4 Alt). IC_NONE for a key of no use.
int32_t gui_key_code(int vk, char32_t ch, int mods);

// The busy pointer's count: mode -1 sets it to 0, 0 takes one off (not
// below 0), 1 adds one, any other leaves it. The frames show the wait
// pointer while it is above 0. Returns the count.
int gui_busy(int mode);

// Whether the session's output is held (the Pause key).
bool gui_output_held();

// Cancel windows of long operations (options as gui::CANCEL_*: a progress
// bar, a message line, made hidden, the bar stepped every `period` ms, no
// Cancel button). Cancel interrupts APL: the window is served by the event
// loop's rounds at the interpreter's polls. 0 without the GTK session.
int gui_cancel_open(int options, const std::u32string& title, int period);
void gui_cancel_text(int window, const std::u32string& text);
void gui_cancel_step(int window);
void gui_cancel_range(int window, int pos, int top);
void gui_cancel_close(int window);

// The CONFIRM box (an object about to be replaced by another): the
// arguments of its title, question, existing and replacing texts (see
// gui_commands.h) and the theme's icon names of the three. It waits in
// rounds of the event loop for the button: 6 Yes, 7 No, 2 Cancel (Escape
// or closing the box). Without the GTK session, or with pop-ups
// suppressed, the default answer at once.
int gui_confirm(const std::u32string (&args)[4], const std::string (&icons)[3], int default_answer);

// Tests: the PNG of a frame's grid (0 the session, else the editor
// window's number).
bool gui_session_snapshot(int window, const std::string& file);

}  // namespace tv
