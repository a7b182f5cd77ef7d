// The GTK session's own state and the parts its files share (not for use
// outside src/devtools/gui_session*.cpp): the events queued from the frames,
// the frames of the editor's windows, and the calls one file makes of
// another's. gui_session.cpp serves the prompt, paints and dispatches;
// gui_session_trace.cpp is the editor's host (frames opened and closed for
// its windows) and the trace frames' threads; gui_session_files.cpp answers
// the file and exit boxes and prints.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "editor/edit.h"
#include "editor/host.h"
#include "gui/backend/session_screen.h"
#include "devtools/bindopts.h"
#include "devtools/debugger.h"
#include "devtools/gui_recent.h"
#include "devtools/gui_refactor.h"
#include "session/screensession.h"

namespace tv::guisession {

using editor::EditRecord;

constexpr int kNoWindow = -1;
// Events that are answers of boxes, not commands of menus.
constexpr int kFileAnswer = -100, kExitAnswer = -101, kTipOpen = -102, kTipClose = -103, kMarkClick = -104,
              kRulerAlign = -105;
// The development tools' windows have acts to serve (devtools/toolwins.h).
constexpr int kToolsServe = -106;
// The middle button went down on a row: its whole line in a pop-up.
constexpr int kLongLine = -107;
// A click on a cell of an edit or trace frame's text (the row and column
// in mods: row << 16 | column), and a search of its tool bar (the command
// in mods, the text with the event).
constexpr int kCellClick = -108, kToolSearch = -109;
// An item of a frame's structure pane was chosen (its line in mods).
constexpr int kTreeChosen = -110;
// A thread of a trace frame's thread box was chosen (its index in mods);
// the Refactor as Method dialog answered (what it did in mods).
constexpr int kThreadChosen = -111, kRefactorAnswer = -112;
constexpr int kTextDrop = -113;
constexpr int kBindAnswer = -115;  // the options dialog of Create bound file answered  // text dropped on a frame's grid (mods: its number in drops)
// A tab of the Debugger was chosen (the frame in front there, its APL
// thread in mods).
constexpr int kThreadTab = -114;
// The commands that show or hide a mark column (View > Trace, Stop,
// Monitor), by the column's bit of TraceStopMonitor.
constexpr int kToggleTrace = 16635, kToggleStop = 16636, kToggleMonitor = 16637;
// The margin's other columns shown or hidden for the window's edit type:
// line numbers, line numbers within a script's members, the outline and
// the marks of lines the compiler refuses; and every block opened or
// closed.
constexpr int kLineNumbers = 16436, kMemberNumbers = 16673, kOutlining = 16684, kCompileFailures = 16695;
constexpr int kExpandAll = 16685, kCollapseAll = 16686;
// The structure pane beside the text, shown or hidden for the edit type.
constexpr int kTreeView = 16690;
// The colour scheme's element of line numbers.
constexpr uint8_t kLineNumberElement = 130;
// The mark columns' menu: monitoring set or cleared on every line.
constexpr int kMonitorAll = 16644, kMonitorNone = 16645;
constexpr int kStatusTool = 1, kStackTool = 2, kThreadsTool = 3, kPoolTool = 4;
// The development tools' windows (devtools/toolviews.h).
constexpr int kExplorerTool = 5, kEventTool = 6;
// The printer of the session's printing chosen in the print dialog.
constexpr int kChoosePrinter = 16699;
constexpr int kMakeBound = 16457;  // Create bound file

struct Event {
  int frame = 0;
  int32_t code = 0;  // a key's input code
  int command = 0;   // or a command
  int mods = 0;
};

struct GuiState {
  bool on = false;
  gui::SessionScreen* scr = nullptr;
  gui::SessionEvents events;
  int frame = 0;  // the session frame
  int preview_vk = 0;  // the key held that shows a colour scheme
  ScreenLog log;
  std::string path;
  size_t top = 0;
  size_t shown_left = 0;  // the first column shown of the cursor's line
  std::deque<Event> queue;
  bool held = false, reading = false;
  std::map<int, int> frame_of;   // editor window number → frame
  std::map<int, int> number_of;  // frame → editor window number
  std::map<int, int> frame_kind;
  std::map<int, int32_t> frame_tid;  // the APL thread that opened a frame
  editor::EditorHost base;       // the terminal windows' host the frames wrap
  std::vector<gui::MenuSpec> session_menus, editor_menus;
  RecentWorkspaces recent;
  bool recent_changed = false;
  int file_token = 0, file_command = 0;
  std::string chosen;      // the file box's answer
  int chosen_filter = -1;  // and the index of its filter
  int bound_first = 5;     // Create bound file's kind offered first
  bool exit_asked = false;
  std::u32string session_file;  // where Save Session writes (SESSION_FILE, then the last saved or loaded)
  std::u32string status;   // the Status window's lines
  std::set<int> tools_made;  // the tool windows opened in this run
  std::u32string apl_menus;  // what ⎕SE's menus were when the bar was made
  // The value tip: its editor window (0: none), the session cell it is
  // for, and where a tip asked for is to open.
  int tip = 0, tip_row = -1, tip_col = -1;
  bool opening_tip = false;
  // An object opened only to be printed: its window gets no frame.
  bool opening_print = false;
  int want_row = -1, want_col = -1, want_x = 0, want_y = 0;
  // The mark columns shown (TraceStopMonitor's bits 32, 64, 128), and the
  // line each row of an edit or trace frame showed at its last paint.
  int tsm = 224;
  std::map<int, std::vector<int32_t>> row_lines;
  // The cells of a frame's margin (the mark and outline columns) at its
  // last paint.
  std::map<int, int> margins;
  // Whether a frame's grid shows the editor's status row (while it asks
  // for a text); else the rows and one more are the editor's.
  std::map<int, bool> status_row;
  // The CONFIRM box waited for (its token) and its answer (0: none yet).
  int confirm_token = 0, confirm_button = 0;
  bool greeting = false;  // the greeting window shows
  bool tray = false;      // the tray icon shows
  std::u32string tray_caption;  // the caption its tip was made of
  int sm_frame = 0;       // the ⎕SM window (0: none)
  // What edit and trace frames show besides their grids (ToolBarsOnEdit,
  // StatusOnEdit, RulersOnEdit), read at the start and again when the
  // configuration dialog saves.
  bool toolbars = true, status_lines = true, rulers = false;
  // The texts of the tool bars' searches queued, in the order of their
  // events.
  std::deque<std::u32string> searches;
  // The threads each trace frame's thread box lists (SingleTrace), and
  // whether the session left a thread for another by it: the thread it
  // goes to then traces its suspended calls.
  std::map<int, std::vector<int32_t>> thread_boxes;
  bool trace_switched_thread = false;
  // The Refactor as Method dialog shown (token 0: none), its run, and the
  // names and types of its answers queued.
  int refactor_token = 0, refactor_next = 0;
  RefactorRun refactor;
  std::deque<std::pair<std::vector<std::u32string>, std::vector<int>>> refactor_answers;
  // The options dialog of Create bound file shown (token 0: none), its
  // model, and its answers queued.
  int bind_token = 0, bind_next = 0;
  std::unique_ptr<devtools::BindOptionsDialog> bind_dlg;
  std::deque<gui::BindDialogAnswer> bind_answers;
  DropQueue drops;  // the texts dropped on the frames
  // Each APL thread's ⎕TNAME as it was when the thread last had the
  // session (its Debugger tab's text).
  std::map<int32_t, std::u32string> thread_names;
};
inline GuiState& gs() {
  static GuiState s;
  return s;
}

inline int window_of_frame(int frame) {
  auto it = gs().number_of.find(frame);
  return it == gs().number_of.end() ? kNoWindow : it->second;
}

// gui_session.cpp
std::u32string num32(uint32_t n);
std::string utf8_of(const std::u32string& t);
// An edit or trace frame's rectangle to the settings (not a tab's: the
// editor frame's).
void window_rect_write(int frame);
// A window's caption: what it edits and, when an APL thread other than 0
// opened it, that thread's number.
std::u32string frame_caption(int number, int32_t tid);
void paint_all();
// The tool windows' texts renewed: the SI Stack window's with
// kRefreshStack, the Threads window's with kRefreshThreads, the others'
// always.
void tools_refresh(int flags);
// The session's menu bar made again when the recent workspaces or ⎕SE's
// menus changed.
void menus_refresh();
// The next event, waiting in the event loop; false when an interrupt ended
// the wait. At the prompt (`prompt`), queued GUI events run their callbacks
// between waits.
bool next_event(Event* e, bool prompt = false);
// One event for an editor window. Returns the code of a tracer key that
// resumes execution, or 0.
int32_t window_event(int number, const Event& e);

// gui_session_trace.cpp: the editor's host and the trace frames' threads.
bool host_add(int number);
void host_close(int number);
void host_focus(int number);
void host_beep();
void host_modal();
// Whether Shift+Pause from the desktop's key grab interrupts now (not while
// a ⎕ED waits for its windows).
void desktop_strong_allow(bool on);
void trace_frames_thread();
bool thread_box_switch(const Event& e);
// The Debugger's refresh (debugger.h): a connected development client
// is told the thread the session reads for (FocusThread), the tabs' texts
// renewed and that thread's tab selected, then the tool windows.
void debugger_refresh(int flags);
// The thread's trace window in front (`front`, a frame of its tab, when
// given; else its newest), and a connected development client told of it
// (FocusWindow with its window number).
void debugger_show_thread(int32_t tid, int front = 0);
void tracers_after_error();
// The Debugger's tab of a thread chosen (SessionEvents::thread_tab).
void on_thread_tab(int frame, int tid);
// A tab chosen at the prompt: true when the session goes to its thread
// (the prompt gives way).
bool thread_tab_switch(const Event& e);
// An event for a window: a key or command of a tracer of another APL
// thread than the one the session reads for goes there first. WT_GONE:
// the session goes to that thread (the prompt gives way, the event waits
// to be served there); WT_REFUSED: it cannot (the event is dropped, a
// message says why); WT_HERE: the event is this thread's to serve.
enum WindowThread { WT_HERE, WT_REFUSED, WT_GONE };
WindowThread window_thread_switch(int number, const Event& e);

// gui_session_files.cpp: the file and exit boxes' answers, printing.
void run_line(const std::u32string& text);
// Whether the command asks for a file through a file box (then asked).
bool ask_file(int command);
bool session_save(const std::u32string& typed);
bool file_answer();
// The options dialog of Create bound file answered (kBindAnswer).
void on_bind_answer(int token, const gui::BindDialogAnswer& a);
void bind_answer_serve();
bool exit_answer(int word);
int print_kind_of(const EditRecord& r);
std::u32string print_name_of(const EditRecord& r);
std::vector<std::u32string> print_lines_of(const EditRecord& r);
void print_named(const std::u32string& name);
void print_log();
void print_setup();

}  // namespace tv::guisession
