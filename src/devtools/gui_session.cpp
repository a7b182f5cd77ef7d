// The GTK session: the log in the session frame, editor windows in frames.
#include "devtools/gui_session.h"
#include "devtools/gui_session_state.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "devtools/classview.h"
#include "devtools/colourdlg.h"
#include "devtools/eventlog.h"
#include "devtools/help.h"
#include "devtools/stacktext.h"
#include "devtools/toolviews.h"
#include "devtools/toolwins.h"
#include "editor/clearmarks.h"
#include "editor/columns.h"
#include "editor/commands.h"
#include "editor/edit.h"
#include "editor/host.h"
#include "editor/local.h"
#include "editor/outline.h"
#include "editor/pfkey.h"
#include "editor/refactor.h"
#include "editor/rows.h"
#include "editor/search.h"
#include "editor/status.h"
#include "editor/termkeys.h"
#include "editor/termwin.h"
#include "editor/tracer.h"
#include "base/error.h"
#include "engine/ns.h"
#include "engine/siquery.h"
#include "engine/state.h"
#include "fndef/compile.h"
#include "fndef/keywords.h"
#include "gui/backend/backend.h"
#include "gui/backend/session_screen.h"
#include "gui/canvas.h"
#include "gui/draw/draw_api.h"
#include "gui/events.h"
#include "gui/popups.h"
#include "gui/sessionobj.h"
#include "base/config.h"
#include "net/sv.h"
#include "platform/console.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "platform/keymap.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "screen/buffer.h"
#include "screen/sm.h"
#include "persist/commands.h"
#include "persist/copy.h"
#include "persist/wsfile.h"
#include "session/caption.h"
#include "gui/charkeys.h"
#include "devtools/gui_classsel.h"
#include "devtools/gui_colours.h"
#include "devtools/gui_commands.h"
#include "devtools/gui_edittools.h"
#include "devtools/gui_print.h"
#include "devtools/gui_recent.h"
#include "devtools/gui_rects.h"
#include "devtools/gui_tooltexts.h"
#include "devtools/gui_refactor.h"
#include "session/interrupt.h"
#include "base/keyq.h"
#include "base/keys.h"
#include "session/screensession.h"
#include "session/session.h"
#include "session/urls.h"
#include "threads/aplthreads.h"
#include "threads/tstate.h"
#include "ws/symtab.h"
#include "ws/util.h"

namespace tv {

namespace pk = platform;
using editor::EditRecord;

// ---------------------------------------------------------------- keys

int32_t gui_key_code(int vk, char32_t ch, int mods) {
  if (vk > 0) {
    int32_t c = key_code_for_key(vk, mods);
    if (c != IC_ILLEGAL) return c;
    switch (vk) {
      case pk::VK_ESCAPE: return IC_EP;
      case pk::VK_RETURN: return IC_ER;
      case pk::VK_TAB: return IC_HT;
      case pk::VK_PRIOR: return editor::WC_US;
      case pk::VK_NEXT: return editor::WC_DS;
      default: return IC_NONE;
    }
  }
  if (ch == 0 || ch > 0x10FFFF) return IC_NONE;
  if (mods & (pk::KEY_CTRL | pk::KEY_ALT)) {
    // A character key of the settings, by the key of a US keyboard that
    // types the character the layout gave.
    int kvk = 0, kmods = 0;
    if (ch < 128 && pk::us_key_for_char(static_cast<int>(ch), &kvk, &kmods)) {
      if (char32_t a = char_for_key(kvk, (mods & ~pk::KEY_SHIFT) | kmods)) return static_cast<int32_t>(a);
    }
    // Ctrl with a letter: the windows' keys (Ctrl+T traces ...).
    if ((mods & pk::KEY_CTRL) && !(mods & pk::KEY_ALT) && ch < 128) {
      char32_t up = ch >= U'a' && ch <= U'z' ? ch - 32 : ch;
      if (up >= U'@' && up <= U'_') return editor::WindowKeyDecoder::control(static_cast<int>(up & 0x1F));
    }
    return IC_NONE;
  }
  if (ch < 32 || ch == 127) return IC_NONE;
  return static_cast<int32_t>(ch);
}

namespace guisession {

// ---------------------------------------------------------------- menus

// Commands of ⎕SE's menu items: the first plus the item's handle; a menu
// inside a menu carries one that does nothing.
constexpr int kAplFirstCommand = 0x1000000, kAplNothing = 0xFFFFFF;

std::u32string num32(uint32_t n) {
  std::string t = std::to_string(n);
  return std::u32string(t.begin(), t.end());
}

gui::MenuItemSpec item(const std::u32string& caption, int command) { return {caption, command, true}; }
gui::MenuItemSpec separator() { return {U"", 0, true}; }
gui::MenuItemSpec check_item(const std::u32string& caption, int command) { return {caption, command, true, true}; }

// The column bit a toggling command shows or hides (0: not one).
int tsm_bit(int command) {
  return command == kToggleTrace ? gui::MARK_COL_TRACE : command == kToggleStop ? gui::MARK_COL_STOP
         : command == kToggleMonitor ? gui::MARK_COL_MONITOR : 0;
}

std::u32string apl_menus_now();

void build_menus() {
  GuiState& s = gs();
  s.session_menus = {
      {U"&File",
       {item(U"&Clear", 16385), item(U"&Load...", 16386), item(U"&Copy...", 16389), separator(),
        item(U"&Save", 16387), item(U"Save &As...", 16388), item(U"&Drop...", 16390), separator(),
        item(U"&Open Log...", 16485), item(U"Save Log &As...", 16487), separator(),
        item(U"Crea&te Bound File...", kMakeBound), separator(),
        item(U"Load S&ession...", 16397), item(U"Save Sess&ion", 16398), item(U"Sa&ve Session As...", 16399),
        separator(), item(U"&Print Log", 16488), item(U"Print O&bject", 16491), item(U"Print Set&up...", 16489),
        item(U"Choose P&rinter...", kChoosePrinter),
        separator(), item(U"&Continue", 16391), item(U"E&xit", 16392)}},
      {U"&Edit",
       {item(U"&Back", 16404), item(U"&Fwd", 16405), separator(), item(U"&Copy", 16408),
        item(U"&Paste", 16407), item(U"Copy &Object", 16428), item(U"Paste O&bject", 16429), separator(),
        item(U"&Find...", 16414)}},
      {U"&Session",
       {item(U"&Status", 16446), item(U"S&I Stack", 16495), item(U"&Interrupt", 16427), item(U"&Reset", 16492),
        item(U"&Threads", 16496), item(U"T&oken Pool", 16497), item(U"Workspace &Explorer", 16441),
        item(U"&Event Viewer", 16458), item(U"Close &All Windows", 16445),
        item(U"&Clear Stops/Traces/Monitors", 16444), separator(), item(U"&Find Objects...", 16443),
        item(U"Object &Properties", 16442), item(U"&Language Bar", 16672), item(U"Confi&gure...", 16437),
        item(U"Colo&urs...", 16448)}},
  };
  // The recent workspaces end the menu that holds [WSLoad].
  if (!s.recent.names().empty()) {
    auto& file = s.session_menus[0].items;
    file.push_back(separator());
    for (size_t i = 0; i < s.recent.names().size(); ++i)
      file.push_back(item(recent_item_caption(s.recent.names()[i], i).c_str(), RECENT_FIRST_COMMAND + static_cast<int>(i)));
  }
  // The menus of ⎕SE's menu bars follow the session's own.
  s.apl_menus = apl_menus_now();
  for (const gui::SessionMenu& m : gui::session_menus()) {
    gui::MenuSpec spec{m.caption, {}};
    for (const gui::SessionMenuItem& it : m.items) {
      if (!it.object && it.caption.empty()) {
        spec.items.push_back(separator());
      } else {
        // A menu inside a menu shows as a caption that does nothing.
        int command = it.object ? kAplFirstCommand + static_cast<int>(it.object) : kAplNothing;
        spec.items.push_back({(it.checked ? U"✓ " : U"") + it.caption, command, m.enabled && it.enabled && it.object != 0});
      }
    }
    s.session_menus.push_back(std::move(spec));
  }
  s.editor_menus = {
      {U"&File",
       {item(U"&Fix", 16387), item(U"E&xit (and Fix)", 16394), item(U"Exit and &discard changes", 16395), separator(),
        item(U"&Print", 16491)}},
      {U"&Edit",
       {item(U"&Undo", 16404), item(U"&Redo", 16405), separator(), item(U"Cu&t", 16406), item(U"&Copy", 16408),
        item(U"&Paste", 16407), separator(), item(U"&Find...", 16414), item(U"&Replace...", 16415)}},
      {U"&View",
       {check_item(U"&Trace", kToggleTrace), check_item(U"&Stop", kToggleStop), check_item(U"&Monitor", kToggleMonitor),
        check_item(U"&Line Numbers", kLineNumbers), check_item(U"&Function Line Numbers", kMemberNumbers),
        check_item(U"&Outlining", kOutlining), item(U"Expand &All Outlines", kExpandAll),
        item(U"&Collapse All Outlines", kCollapseAll), check_item(U"Compile Fail&ures", kCompileFailures),
        check_item(U"T&ree View", kTreeView), separator(),
        item(U"&Clear Stops/Traces/Monitors", 16444)}},
      edit_refactor_menu(nullptr),
  };
}

// The margin column a command shows or hides (0: not one).
int column_of_command(int command) {
  switch (command) {
    case kLineNumbers: return editor::COL_LINES;
    case kMemberNumbers: return editor::COL_MEMBER_LINES;
    case kOutlining: return editor::COL_OUTLINE;
    case kCompileFailures: return editor::COL_COMPILE_FAILED;
    case kTreeView: return editor::COL_TREE_PANE;
    default: return 0;
  }
}

// Whether a check item of a frame's menu shows its mark.
bool command_checked(int frame, int command) {
  GuiState& s = gs();
  if (int bit = tsm_bit(command)) return (s.tsm & bit) != 0;
  int number = window_of_frame(frame);
  EditRecord* r = number == kNoWindow ? nullptr : editor::edit_record(number);
  int column = column_of_command(command);
  if (!r || !column) return false;
  // Member numbers show only in a script's window.
  if (command == kMemberNumbers && !(r->type & editor::EDT_SCRIPTS)) return false;
  return editor::edit_column_shown(r->type, column);
}

MenuContext context_of(int frame) {
  GuiState& s = gs();
  MenuContext m;
  m.held = s.held;
  m.busy = !s.reading;
  m.windows = static_cast<int>(s.frame_of.size()) + 1;
  int number = window_of_frame(frame);
  if (EditRecord* r = number == kNoWindow ? nullptr : editor::edit_record(number)) {
    m.kind = r->kind == 1 ? 1 : 2;
    m.read_only = r->read_only != 0;
    m.can_undo = r->buf.can_undo();
    m.can_redo = r->buf.can_redo();
  } else {
    m.can_undo = m.can_redo = true;  // the session's lines run before
  }
  return m;
}

void on_menu_opening(int frame, int menu) {
  GuiState& s = gs();
  const auto& menus = frame == s.frame ? s.session_menus : s.editor_menus;
  if (menu < 0 || static_cast<size_t>(menu) >= menus.size()) return;
  MenuContext m = context_of(frame);
  for (const gui::MenuItemSpec& it : menus[static_cast<size_t>(menu)].items) {
    if (!it.command || it.command >= kAplNothing) continue;
    std::u32string cap = command_caption(it.command, m);
    bool enabled = command_enabled(it.command, m);
    // Opening and closing every block asks for the outline column.
    if (it.command == kExpandAll || it.command == kCollapseAll) enabled = enabled && command_checked(frame, kOutlining);
    // The refactoring commands as the window's script allows them.
    if (edit_menu_button(it.command) != it.command) {
      int number = window_of_frame(frame);
      gui::MenuSpec refactor = edit_refactor_menu(number == kNoWindow ? nullptr : editor::edit_record(number));
      for (const gui::MenuItemSpec& r : refactor.items)
        if (r.command == it.command) enabled = r.enabled;
    }
    s.scr->set_item(frame, it.command, enabled, cap.empty() ? nullptr : &cap);
    if (it.check) s.scr->set_checked(frame, it.command, command_checked(frame, it.command));
  }
}

// ---------------------------------------------------------------- events from the frames

void release_hold_and_interrupt() {
  gs().held = false;
  interrupt_signal(SIGINT);
}

// The strong interrupt (Shift+Pause, the tray's menu): APL stops as soon as
// it can, output held or not; nothing while a modal ⎕ED waits for its
// windows.
void strong_interrupt() {
  GuiState& s = gs();
  if (editor::edit_modal_count() != 0) return;
  if (s.held) {
    s.held = false;
    s.scr->set_status(s.frame, 0, U"");
  }
  raise_strong_interrupt();
}

// Shift+Pause anywhere on the desktop, from the key grab's own thread: a
// strong interrupt while the session serves APL's input and output and no
// ⎕ED waits for its windows (what strong_interrupt asks, kept where that
// thread may read it).
std::atomic<bool> g_desktop_strong{false};
void desktop_strong_interrupt() {
  if (g_desktop_strong.load()) raise_strong_interrupt();
}
void desktop_strong_allow(bool on) { g_desktop_strong.store(on); }

// The virtual key of a key pressed: letters and digits typed are their
// upper-case codes.
int key_vk(int vk, char32_t ch) {
  if (vk) return vk;
  if (ch >= U'a' && ch <= U'z') return static_cast<int>(ch - 32);
  return (ch >= U'A' && ch <= U'Z') || (ch >= U'0' && ch <= U'9') ? static_cast<int>(ch) : 0;
}

// A colour scheme's hot key shows that scheme while it is held (the
// windows repaint before the next wait); let go, the configured colours
// come back.
void on_key_up(int, int vk, char32_t ch, int) {
  GuiState& s = gs();
  if (s.preview_vk && key_vk(vk, ch) == s.preview_vk) {
    s.preview_vk = 0;
    devtools::scheme_preview_end();
  }
}

// The editor's codes that extend a selection, by the key held with Shift.
int32_t frame_selecting_code(int vk) {
  switch (vk) {
    case pk::VK_UP: return -72;     // Uc
    case pk::VK_DOWN: return -73;   // Dc
    case pk::VK_RIGHT: return -67;  // Rc
    case pk::VK_LEFT: return -66;   // Lc
    case pk::VK_HOME: return -74;   // Ll
    case pk::VK_END: return -75;    // Rl
    default: return IC_NONE;
  }
}

void on_key(int frame, int vk, char32_t ch, int mods) {
  GuiState& s = gs();
  if (vk == gui::SK_PAUSE && (mods & pk::KEY_SHIFT)) {
    strong_interrupt();
    return;
  }
  if (s.preview_vk) return;  // the key held repeats
  if (int v = key_vk(vk, ch); v && devtools::scheme_preview_start(static_cast<uint32_t>(mods * 256 + v))) {
    s.preview_vk = v;
    return;
  }
  if (frame && frame == s.sm_frame) {
    // The ⎕SM window's keys go to ⎕SR; Ctrl+C interrupts it.
    int32_t code = gui_key_code(vk, ch, mods);
    if (code == IC_WI) interrupt_signal(SIGINT);
    else if (code != IC_NONE) keyq_put(code);
    return;
  }
  if (vk == gui::SK_PAUSE) {
    if (frame == s.frame) s.held = !s.held;
    s.scr->set_status(s.frame, 0, s.held ? U"PAUSE" : U"");
    return;
  }
  if (s.held) return;  // every key but Pause is swallowed
  if (s.tip) s.queue.push_back(Event{s.frame, 0, kTipClose, 0});  // any key closes a value tip
  int32_t code = gui_key_code(vk, ch, mods);
  // Shift with an arrow, Home or End extends an edit or trace frame's
  // selection, as at the terminal.
  if (code == IC_NONE && frame != s.frame && mods == pk::KEY_SHIFT) code = frame_selecting_code(vk);
  if (code == IC_NONE) return;
  if (code == IC_WI && !s.reading) {
    // Ctrl+C while APL runs: the interrupt key.
    interrupt_signal(SIGINT);
    return;
  }
  s.queue.push_back(Event{frame, code, 0, mods});
}

void on_command(int frame, int command, int mods) {
  GuiState& s = gs();
  if (command == 16427 || edit_toolbar_action(command).interrupt) {
    release_hold_and_interrupt();
    return;
  }
  s.queue.push_back(Event{frame, 0, command, mods});
}

void on_exit_answer(int word);
int exit_defaults();
void greet_end();

// The quit sequence: the exit box (answered 0x1000 at once with pop-ups
// suppressed); its answer comes as an event.
void ask_quit() {
  GuiState& s = gs();
  if (s.exit_asked) return;
  if (gui::popups_suppressed()) {
    on_exit_answer(0x1000);
    return;
  }
  s.exit_asked = true;
  greet_end();
  s.scr->ask_exit(s.frame, exit_defaults());
}

void forms_close();

void on_close_request(int frame) {
  GuiState& s = gs();
  if (frame && frame == s.sm_frame) {
    // Closing the ⎕SM window interrupts a ⎕SR that waits in it.
    forms_close();
    if (!s.reading) interrupt_signal(SIGINT);
    return;
  }
  if (frame == s.frame) ask_quit();
  else s.queue.push_back(Event{frame, IC_EP, 0, 0});
}

void on_nothing(int) {}

void on_file_filter(int token, int index) {
  if (token == gs().file_token) gs().chosen_filter = index;
}

void on_file_chosen(int token, const std::string& path) {
  GuiState& s = gs();
  if (token != s.file_token) return;
  s.chosen = path;
  s.queue.push_back(Event{s.frame, 0, kFileAnswer, 0});
}

void on_exit_answer(int word) {
  GuiState& s = gs();
  s.queue.push_back(Event{s.frame, 0, kExitAnswer, word});
}

// Closing the Event Viewer stops its logging.
void on_tool_changed(int tool, bool, bool closed) {
  if (closed && tool == kEventTool) devtools::event_viewer_close();
}

// A cancel window's Cancel: the interrupt, as the Interrupt command.
void on_cancel(int) { release_hold_and_interrupt(); }

void on_confirm_answer(int token, int button) {
  GuiState& s = gs();
  if (token == s.confirm_token) s.confirm_button = button;
}

// A click on a mark: served with the frame's keys.
void on_mark_click(int frame, int row, int mark) {
  if (row >= 0 && mark > 0 && mark <= gui::MARK_OUTLINE) gs().queue.push_back(Event{frame, 0, kMarkClick, row << 4 | mark});
}

// A click on a frame's text, and a search of its tool bar: served with
// the frame's keys.
void on_cell_click(int frame, int row, int col) {
  if (row >= 0 && col >= 0 && col < 0x10000) gs().queue.push_back(Event{frame, 0, kCellClick, row << 16 | col});
}
// A click on a URL of the session's log (as the last paint showed it):
// opened by the desktop's handler, xdg-open, given it as its one argument.
static_assert(gui::ATTR_LINK == screen::ATTR_LINK);
void on_link_click(int frame, int row, int col) {
  GuiState& s = gs();
  const ScreenLog& log = s.log;
  size_t i = s.top + static_cast<size_t>(row);
  if (frame != s.frame || row < 0 || col < 0 || i >= log.count()) return;
  size_t cur = std::min(log.cursor_line(), log.count() - 1);
  size_t k = (i == cur ? s.shown_left : 0) + static_cast<size_t>(col);
  const std::u32string& t = log.shown(i);
  for (auto [at, len] : url_spans(t)) {
    if (k < at || k >= at + len) continue;
    int err = 0;
    if (platform::spawn_detached({"xdg-open", utf8_string(url_target(t.substr(at, len)))}, &err) < 0)
      s.log.set_message(U"Cannot open the link: xdg-open could not run");
    return;
  }
}
void on_tool_search(int frame, int command, const std::u32string& text) {
  gs().searches.push_back(text);
  gs().queue.push_back(Event{frame, 0, kToolSearch, command});
}
void on_tree_chosen(int frame, int32_t line) {
  if (line >= 0) gs().queue.push_back(Event{frame, 0, kTreeChosen, line});
}
void on_tool_choice(int frame, int command, int index) {
  if (command == ETC_THREAD_BOX && index >= 0) gs().queue.push_back(Event{frame, 0, kThreadChosen, index});
}
// The dialog's answers are served with the keys of its editor's frame
// (closing that frame closes the dialog).
void on_refactor_answer(int token, int what, const std::vector<std::u32string>& names, const std::vector<int>& types) {
  GuiState& s = gs();
  auto it = s.frame_of.find(s.refactor.window);
  if (token != s.refactor_token || it == s.frame_of.end()) return;
  s.refactor_answers.emplace_back(names, types);
  s.queue.push_back(Event{it->second, 0, kRefactorAnswer, what});
}

// Text dragged from another program: taken by the session's log while it
// reads input, by an edit window unless it is read-only; served in order.
bool on_drop_accepts(int frame) {
  EditRecord* r = window_of_frame(frame) == kNoWindow ? nullptr : editor::edit_record(window_of_frame(frame));
  bool log = frame == gs().frame && editor::edit_modal_count() == 0;  // a modal ⎕ED serves only its windows
  return gs().reading && !gs().held && (log || (r && !r->read_only));
}
bool on_text_drop(int frame, int row, int col, const std::u32string& text) {
  if (!on_drop_accepts(frame) || row < 0 || col < 0 || text.empty()) return false;
  gs().queue.push_back(Event{frame, 0, kTextDrop, gs().drops.push(row, col, text)});
  return true;
}
// A drag on a frame's ruler: served with the frame's keys.
void on_ruler(int frame, int column, bool) {
  if (column >= 0) gs().queue.push_back(Event{frame, 0, kRulerAlign, column});
}

// A tool window's name in the settings: NAME "OnTop" holds its stay-on-top
// state (0 or 1).
const char* tool_name(int tool) {
  switch (tool) {
    case kStatusTool: return "Status";
    case kThreadsTool: return "Threads";
    case kPoolTool: return "TokenPool";
    case kExplorerTool: return "Explorer";
    case kEventTool: return "EventViewer";
    default: return "SIstack";
  }
}

void on_tool_on_top(int tool, bool on) {
  gui::settings_write(std::string(tool_name(tool)) + "OnTop", on ? "1" : "0");
}

// The pointer over the session's log: a rest asks for a value tip (not
// with Shift held, nor while APL runs or a modal ⎕ED waits); a move out of
// the tip's cell closes it. Handled as events at the prompt.
void on_pointer(int frame, int row, int col, int x, int y, int mods, bool rest) {
  GuiState& s = gs();
  if (!rest) {
    // Leaving the grid (row -1) keeps the tip: the pointer may be on it.
    if (s.tip && row >= 0 && (frame != s.frame || row != s.tip_row || col != s.tip_col))
      s.queue.push_back(Event{s.frame, 0, kTipClose, 0});
    return;
  }
  if (frame != s.frame || row < 0 || (mods & pk::KEY_SHIFT) || !s.reading || editor::edit_modal_count() > 0) return;
  s.want_row = row, s.want_col = col, s.want_x = x, s.want_y = y;
  s.queue.push_back(Event{s.frame, 0, kTipOpen, 0});
}

// The middle button on a row of a frame: answered at the prompt with the
// row's whole line, shown while the button is still held.
void on_line_press(int frame, int row) {
  if (row >= 0) gs().queue.push_back(Event{frame, 0, kLongLine, row});
}

// The tray icon's menu: Weak Interrupt as the Interrupt command; Strong
// Interrupt stops APL as soon as it can (not while ⎕ED waits for its
// windows); Show Session brings the frame forward.
void on_tray(int command) {
  GuiState& s = gs();
  if (command == gui::TRAY_WEAK) {
    release_hold_and_interrupt();
  } else if (command == gui::TRAY_STRONG) {
    strong_interrupt();
  } else if (command == gui::TRAY_SHOW && s.on) {
    s.scr->present(s.frame);
  }
}

// The tray icon's tip follows the session's caption.
void tray_follow() {
  GuiState& s = gs();
  if (!s.tray) return;
  std::u32string caption = session_caption();
  if (caption == s.tray_caption) return;
  s.tray_caption = caption;
  s.scr->tray(interrupt_tip_text(caption));
}

// ---------------------------------------------------------------- settings

std::string utf8_of(const std::u32string& t) {
  std::string o;
  for (char32_t c : t) utf8_append(o, c);
  return o;
}

// A rectangle "left,top,right,bottom" of WindowRects\NAME; false when
// there is none or it is malformed.
void frame_rect_write(int frame, const char* name) {
  int x, y, w, h;
  if (gs().scr->rect(frame, &x, &y, &w, &h)) window_rect_store(name, x, y, w, h);
}

// An edit or trace frame's rectangle (not a tab's: the editor frame's).
void window_rect_write(int frame) {
  int k = gs().frame_kind[frame];
  if (!(k & (gui::FRAME_TABBED | gui::FRAME_TIP))) frame_rect_write(frame, (k & 0xFF) == gui::FRAME_TRACE ? "TraceWindow" : "EditWindow");
}

// The Status window: opened floating (100 100 to 800 500 without a stored
// rectangle) or docked as Dock\Status says.
// The text tool windows: the name of their settings, the title, the
// rectangle they first float at, and whether they open docked in the
// session frame while no state is stored (Dock\NAME).
struct TextTool {
  int id;
  const char* name;
  const char32_t* title;
  int x, y, w, h;
  bool docked;
};
constexpr TextTool kTextTools[] = {
    {kStatusTool, "Status", U"Status", 100, 100, 700, 400, false},
    {kStackTool, "SIstack", U"SI Stack", 120, 120, 400, 300, true},
    {kThreadsTool, "Threads", U"Threads", 140, 140, 560, 240, true},
    {kPoolTool, "TokenPool", U"Token Pool", 140, 420, 300, 120, true},
    {kEventTool, "EventViewer", U"Event Viewer", 180, 160, 760, 260, false},
};
const TextTool& text_tool(int tool) {
  for (const TextTool& t : kTextTools)
    if (t.id == tool) return t;
  return kTextTools[0];
}

// A tool window placed as given (docked, or floating where it was kept).
void tool_place(const TextTool& t, bool docked) {
  GuiState& s = gs();
  int x = t.x, y = t.y, w = t.w, h = t.h;
  window_rect_setting(t.name, &x, &y, &w, &h);
  s.scr->tool(t.id, t.title, docked, x, y, w, h);
  s.scr->tool_set_on_top(t.id, config_int((std::string(t.name) + "OnTop").c_str(), 0) != 0);
  s.tools_made.insert(t.id);
}

bool tool_open(int tool) {
  bool docked, closable;
  int x, y, w, h;
  std::u32string text;
  return gs().scr->tool_state(tool, &docked, &x, &y, &w, &h, &text, &closable);
}

// The tool window opened floating (or its text renewed when it is open).
// A tool window shown with its text: one not open goes where it was at
// the last end (Dock\NAME docked or floating), else where it opens by
// default.
void tool_show(int tool, const std::u32string& text) {
  GuiState& s = gs();
  if (!tool_open(tool)) {
    const TextTool& t = text_tool(tool);
    const char* v = settings_value((std::string("Dock\\") + t.name).c_str());
    std::string state = v ? v : "";
    tool_place(t, state == "docked" ? true : state == "floating" ? false : t.docked);
  }
  s.scr->tool_text(tool, text);
}

// The Event Viewer's rows in its list, a column for each of the ten texts.
void event_list() {
  static const std::vector<std::u32string> titles = [] {
    std::vector<std::u32string> t;
    for (const char* c : devtools::kSpyColumnTitles) t.push_back(utf8_decode(c));
    return t;
  }();
  std::vector<std::vector<std::u32string>> rows;
  for (const devtools::EventRow& r : devtools::event_viewer_rows()) rows.emplace_back(r.text.begin(), r.text.end());
  gs().scr->tool_list(kEventTool, titles, rows);
}

void tools_refresh(int flags) {
  GuiState& s = gs();
  if ((flags & kRefreshStack) && tool_open(kStackTool)) s.scr->tool_text(kStackTool, session_stack_text());
  if ((flags & kRefreshThreads) && tool_open(kThreadsTool)) s.scr->tool_text(kThreadsTool, session_threads_text());
  if (tool_open(kPoolTool)) s.scr->tool_text(kPoolTool, session_pool_text());
  devtools::tools_refresh();
  if (tool_open(kEventTool)) {
    s.scr->tool_text(kEventTool, devtools::event_viewer_text());
    event_list();
  }
}

void status_add(const std::u32string& line) {
  GuiState& s = gs();
  s.status += line + U"\n";
  s.scr->tool_text(kStatusTool, s.status);
}

// The tool windows' states to the settings: Dock\NAME docked, floating or
// hidden (for those opened in this run), the floating rectangle under
// WindowRects.
void tools_write() {
  GuiState& s = gs();
  for (const TextTool& t : kTextTools) {
    if (!s.tools_made.count(t.id)) continue;
    bool docked = false, closable = false;
    int x, y, w, h;
    std::u32string text;
    bool shown = s.scr->tool_state(t.id, &docked, &x, &y, &w, &h, &text, &closable);
    gui::settings_write(std::string("Dock\\") + t.name, !shown ? "hidden" : docked ? "docked" : "floating");
    if (shown && !docked) window_rect_store(t.name, x, y, w, h);
  }
}

// The tool windows open at the last end open again as they were (the
// Event Viewer, which logs while it is open, only when asked for).
void tools_restore() {
  for (const TextTool& t : kTextTools) {
    if (t.id == kEventTool) continue;
    const char* v = settings_value((std::string("Dock\\") + t.name).c_str());
    std::string state = v ? v : "";
    // An unknown state leaves the window closed.
    if (state != "docked" && state != "floating") continue;
    tool_place(t, state == "docked");
    if (t.id == kStatusTool) gs().scr->tool_text(kStatusTool, gs().status);
  }
}

// The quit sequence's box: the boxes ticked as the settings say.
int exit_defaults() {
  return (config_int("SaveSessionOnExit", 0) ? 0x2000 : 0) | (config_int("SaveContinueOnExit", 0) ? 0x4000 : 0) |
         (config_int("SaveLogOnExit", 1) ? 0x8000 : 0);
}

// ---------------------------------------------------------------- the greeting

// The picture of GREET_BITMAP (a name without a '/' in the folder TARVOK
// names) in a borderless window in the middle of the screen while the
// interpreter starts; none without the setting or when the file cannot be
// read as a picture.
void greet_start() {
  GuiState& s = gs();
  char name[2048];
  config_str("GREET_BITMAP", "", name, sizeof name);
  if (!*name) return;
  std::string path = name;
  if (path.find('/') == std::string::npos) {
    char dir[2048];
    config_str("TARVOK", "", dir, sizeof dir);
    if (*dir) path = std::string(dir) + "/" + path;
  }
  std::string bytes, why;
  if (pk::file_read_small(path.c_str(), 64u << 20, &bytes) != pk::READ_OK) return;
  gui::draw::Module* m = gui::drawing_module(&why);
  gui::draw::Pixels px;
  if (!m || !m->decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &px, nullptr, &why)) return;
  s.greeting = s.scr->greet(px.w, px.h, px.px);
  // Shown now: the rounds of the loop that are due (the start may not wait
  // for a while).
  for (int i = 0; s.greeting && i < 5; ++i) pump_pending_messages();
}

// The greeting goes when the session first reads a line or a box shows.
void greet_end() {
  GuiState& s = gs();
  if (!s.greeting) return;
  s.greeting = false;
  s.scr->greet_end();
}

// ---------------------------------------------------------------- painting

std::vector<gui::GridCell> g_cells;

// With a colour scheme (ground non-zero) cells that name no element of it
// show the frame's ground in their video mode.
void show(int frame, const screen::Buffer& b, int crow, int ccol, int caret, uint32_t ground = 0) {
  g_cells.resize(static_cast<size_t>(b.rows()) * static_cast<size_t>(b.cols()));
  for (int r = 0; r < b.rows(); ++r)
    for (int c = 0; c < b.cols(); ++c) {
      const screen::Cell& x = b.at(r, c);
      uint32_t attr = x.attr;
      if (ground && !(attr & gui::ATTR_SCHEME)) attr = (attr & (0xFF | screen::ATTR_LINK)) | ground;
      g_cells[static_cast<size_t>(r) * static_cast<size_t>(b.cols()) + static_cast<size_t>(c)] = {x.ch, attr};
    }
  gs().scr->paint(frame, b.rows(), b.cols(), g_cells.data(), crow, ccol, caret);
}

// The log in the session frame; with `captions` also the frame's title and
// the tray's tip, which read the workspace (never while APL runs).
void paint_session(bool captions = true) {
  GuiState& s = gs();
  int rows = 25, cols = 80;
  s.scr->grid_size(s.frame, &rows, &cols);
  screen::Buffer b(rows, cols);
  const ScreenLog& log = s.log;
  size_t n = log.count();
  size_t cur = std::min(log.cursor_line(), n ? n - 1 : 0);
  size_t text_rows = static_cast<size_t>(rows);
  if (n <= text_rows) s.top = 0;
  else if (cur + 1 >= n) s.top = n - text_rows;
  else if (cur < s.top) s.top = cur;
  else if (cur >= s.top + text_rows) s.top = cur - text_rows + 1;
  size_t left = log.cursor_col() >= static_cast<size_t>(cols) ? log.cursor_col() - static_cast<size_t>(cols) + 1 : 0;
  s.shown_left = left;
  bool scheme = scheme_follow(s.scr);
  for (int r = 0; r < rows && s.top + static_cast<size_t>(r) < n; ++r) {
    size_t i = s.top + static_cast<size_t>(r);
    const std::u32string& t = log.shown(i);
    uint32_t attr = log.at(i).modified ? screen::attr_pack(65536 * (129 + 1)) : 0;
    if (scheme) attr = scheme_log_cell(scheme_input_coloured(log.at(i).modified, s.reading && i + 1 == n));
    size_t from = i == cur ? left : 0;
    for (int c = 0; c < cols; ++c) {
      size_t k = from + static_cast<size_t>(c);
      char32_t ch = k < t.size() ? t[k] : U' ';
      b.at(r, c) = {ch < 32 ? U' ' : ch, attr};
    }
    if (url_highlight_enabled()) {
      for (auto [at, len] : url_spans(t))
        for (size_t k = at; k < at + len; ++k)
          if (k >= from && k - from < static_cast<size_t>(cols))
            b.at(r, static_cast<int>(k - from)).attr |= screen::ATTR_LINK | screen::MODE_UNDERLINE;
    }
  }
  int crow = static_cast<int>(cur - std::min(cur, s.top));
  int ccol = static_cast<int>(log.cursor_col() - left);
  show(s.frame, b, crow, ccol, s.reading && !s.held ? (log.insert_mode() ? 1 : 2) : 0, scheme ? scheme_ground(true) : 0);
  if (!s.held) s.scr->set_status(s.frame, 0, log.message());
  s.scr->set_status(s.frame, 1, log.insert_mode() ? U"Ins" : U"Rep");
  if (!captions) return;
  s.scr->set_title(s.frame, session_caption());
  tray_follow();
}

// The function or value an edit window shows (0: none, or a name with a
// path).
Ref edited_value(const EditRecord& r) {
  if (r.name.empty() || r.name.find(U'.') != std::u32string::npos) return 0;
  std::u16string n(r.name.begin(), r.name.end());
  Ref sym = symtab_lookup(n.data(), static_cast<uint32_t>(n.size()), 2, symbol_find_only, 0);
  return sym ? W(sym, 5) : 0;
}

// An edit or trace frame's status line: the message or the state of what
// is edited; who fixed a function last and when, or the shape and depth
// of a value, each from the longest text to the shortest; the caret's
// place.
void status_line(int frame, int number, const EditRecord& r) {
  GuiState& s = gs();
  std::u32string state = number == editor::termwin_current() ? editor::termwin_message() : U"";
  if (state.empty()) state = !r.status.empty() ? r.status : editor::edit_status_text(r);
  std::vector<std::u32string> alternates;
  auto add = [&](std::u32string t) {
    if (!t.empty() && (alternates.empty() || alternates.back() != t)) alternates.push_back(std::move(t));
  };
  if (r.type == editor::EDT_FUNCTION) {
    // No allocation in the workspace between the look-up and the reading.
    for (uint32_t flags : {3u, 2u, 0u}) add(editor::edit_saved_by_text(edited_value(r), 200, flags));
  } else {
    // The depth walks the value once: the four texts are made of the
    // shape's two and the depth's.
    std::u32string shape = editor::edit_value_text(r, 1), labelled = editor::edit_value_text(r, 3);
    std::u32string depth = editor::edit_value_text(r, 4);  // "  (d)"
    if (depth.size() > 3) {
      depth.erase(0, 1);
      add(labelled + U" (Depth: " + depth.substr(2, depth.size() - 3) + U")");
      add(labelled + depth);
      add(shape + depth);
    }
    add(shape);
  }
  s.scr->set_status_line(frame, state, alternates, editor::edit_position_text(r));
}

// The outline column's bytes of the rows showing `lines`: a box where a
// block of more than one line starts (a plus when it is collapsed), and
// the guide of an open block down to its last line.
std::vector<uint8_t> outline_rows(EditRecord& r, const std::vector<int32_t>& lines) {
  std::vector<uint8_t> out(lines.size(), 0);
  if (lines.empty()) return out;
  for (const editor::OutlineNode& n : editor::outline_build(r.buf.texts(), r.type)) {
    if (n.end_line <= n.start_line) continue;
    bool collapsed = editor::fold_is_start(r.buf, n.start_line);
    for (size_t row = 0; row < lines.size(); ++row) {
      int32_t l = lines[row];
      if (l == n.start_line) out[row] |= gui::OUTLINE_BOX | (collapsed ? gui::OUTLINE_COLLAPSED : gui::OUTLINE_BELOW);
      else if (!collapsed && l > n.start_line && l < n.end_line) out[row] |= gui::OUTLINE_PASS;
      else if (!collapsed && l == n.end_line) out[row] |= gui::OUTLINE_END;
    }
  }
  return out;
}

// A click on an outline box: the block that starts on the line collapses,
// or opens when it is collapsed. An edit window's caret inside it goes to
// its first line; a trace window's current line is never hidden.
bool outline_toggle(EditRecord& r, int32_t line) {
  for (const editor::OutlineNode& n : editor::outline_build(r.buf.texts(), r.type)) {
    if (n.start_line != line || n.end_line <= n.start_line) continue;
    if (editor::fold_is_start(r.buf, line)) {
      editor::fold_add(r.buf, line + 1, n.end_line, 255);
      return true;
    }
    int32_t caret = r.buf.caret_line();
    bool inside = caret > line && caret <= n.end_line;
    if (inside && r.kind == 1) return false;
    editor::fold_add(r.buf, line + 1, n.end_line, 1);
    if (inside) r.buf.set_caret(line, 0);
    return true;
  }
  return false;
}

// The marks of the rows of a window: the stop, trace and monitor marks of
// their lines (when those columns show) and, for a compiled function whose
// text the window shows unchanged, the compiled mark on every line.
std::vector<uint8_t> row_marks(int number, const EditRecord* r, const std::vector<int32_t>& lines, bool marks) {
  std::vector<uint8_t> out = marks ? editor::edit_line_marks(number, lines) : std::vector<uint8_t>{};
  if (!r || r->type != editor::EDT_FUNCTION || r->buf.modified || number == gs().tip) return out;
  if (!function_compiled(print_name_of(*r))) return out;
  out.resize(lines.size(), 0);
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] >= 0 && !(out[i] & gui::MARK_ROW_NONE)) out[i] |= gui::MARK_ROW_COMPILED;
  return out;
}

// A window's caption: what it edits (at most 244 characters) and, when an
// APL thread other than 0 opened it, that thread's number.
std::u32string frame_caption(int number, int32_t tid) {
  std::u32string t = editor::edit_caption(number);
  if (t.size() > 244) t.resize(244);
  return tid ? t + U" (Tid: " + num32(static_cast<uint32_t>(tid)) + U")" : t;
}

// The tips of the compile-failure column for the rows showing `lines` of
// a window whose text is its object's: in a function's window its lines,
// in a script's those of the function member holding the caret. A line the
// compiler refuses has "Optimisation failed:" and its reasons, one a line
// after a tab, at most 256 characters; the other rows none.
std::vector<std::u32string> failure_tips(EditRecord& r, const std::vector<int32_t>& lines) {
  std::vector<std::u32string> out(lines.size());
  if (r.buf.modified) return out;
  std::vector<CompileRefusal> refused;
  int32_t first = 0;  // the window's line of the function's line 0
  if (r.type == editor::EDT_FUNCTION) {
    refused = function_refusals(print_name_of(r));
  } else if (r.type & editor::EDT_SCRIPTS) {
    std::vector<editor::OutlineNode> nodes = editor::outline_build(r.buf.texts(), r.type);
    const editor::OutlineNode* m = editor::outline_innermost(nodes, r.buf.caret_line(), KW_DEL);
    if (m && !m->name.empty()) {
      refused = function_refusals(print_name_of(r) + U"." + m->name);
      first = m->start_line;
    }
  }
  for (size_t row = 0; row < lines.size(); ++row) {
    for (const CompileRefusal& c : refused) {
      if (lines[row] < first || c.line != static_cast<uint32_t>(lines[row] - first)) continue;
      std::u32string& t = out[row];
      if (t.empty()) t = U"Optimisation failed:";
      t += U"\n\t" + c.text;
    }
    if (out[row].size() > 256) out[row].resize(256);
  }
  return out;
}

// An edit or trace frame's tool bar: the buttons of the window's kind and
// type, the search box's list the texts searched for before, the check
// buttons as the line numbers and the search options are.
void toolbar_follow(int frame, const EditRecord& r) {
  GuiState& s = gs();
  std::vector<std::u32string> history;
  for (const editor::SearchEntry& e : editor::search_history()) history.push_back(e.text);
  std::vector<gui::ToolButtonSpec> buttons = edit_toolbar_buttons(r.kind == 1 ? 1 : 2, r.type, history);
  if (r.kind == 1 && config_int("SingleTrace", 0)) {
    // The thread box: every APL thread, the frame's own chosen; first,
    // where a narrow frame never hides it in the overflow menu.
    buttons.insert(buttons.begin(), edit_thread_box(s.frame_tid[frame], &s.thread_boxes[frame]));
  }
  s.scr->set_toolbar(frame, buttons);
  s.scr->set_checked(frame, ETC_LINE_NUMBERS, command_checked(frame, kLineNumbers));
  uint32_t options = editor::search_options();
  s.scr->set_checked(frame, ETC_HIDDEN, (options & editor::SO_HIDDEN) != 0);
  s.scr->set_checked(frame, ETC_MATCH_CASE, (options & editor::SO_MATCH_CASE) != 0);
}

// The structure pane of a window whose type shows it: the name, then the
// folders and members of the script it holds (one level deeper each).
void tree_rows_add(const std::vector<devtools::ClassNode>& nodes, int depth, std::vector<gui::TreeRowSpec>& out) {
  for (const devtools::ClassNode& n : nodes) {
    out.push_back({depth, n.text, n.first});
    tree_rows_add(n.children, depth + 1, out);
  }
}
void tree_follow(int frame, const EditRecord& r) {
  std::vector<gui::TreeRowSpec> rows;
  if (editor::edit_column_shown(r.type, editor::COL_TREE_PANE)) {
    rows.push_back({0, r.name, 0});
    if (r.type & editor::EDT_SCRIPTS) tree_rows_add(devtools::class_structure(r.buf.texts()), 1, rows);
  }
  gs().scr->set_tree(frame, rows);
}

void paint_windows() {
  GuiState& s = gs();
  bool scheme = scheme_follow(s.scr);
  uint32_t ground = scheme ? scheme_ground(false) : 0;
  for (auto [number, frame] : s.frame_of) {
    int rows = 16, cols = 60;
    s.scr->grid_size(frame, &rows, &cols);
    rows = std::max(rows, 2), cols = std::max(cols, 10);
    // The margin takes the first cells of a window (not of a tip), the rest
    // shows the window: the line numbers and a script's member line numbers
    // as text, then the mark columns the toolkit draws.
    EditRecord* r = editor::edit_record(number);
    bool own = r && number != s.tip;
    bool numbers = own && editor::edit_column_shown(r->type, editor::COL_LINES);
    bool members = own && (r->type & editor::EDT_SCRIPTS) && editor::edit_column_shown(r->type, editor::COL_MEMBER_LINES);
    int digits = numbers || members ? editor::edit_margin_digits(r->buf.line_count()) : 0;
    bool marks = own && s.tsm && editor::edit_column_shown(r->type, editor::COL_MARKS);
    // The outline column, right of them, in a window of a text with blocks.
    bool outline = own && (r->type == editor::EDT_FUNCTION || (r->type & editor::EDT_SCRIPTS)) &&
                   editor::edit_column_shown(r->type, editor::COL_OUTLINE);
    // The marks of the lines the compiler refuses, in a function's or a script's window.
    bool failures = own && (r->type == editor::EDT_FUNCTION || (r->type & editor::EDT_SCRIPTS)) &&
                    editor::edit_column_shown(r->type, editor::COL_COMPILE_FAILED);
    int columns = (marks ? s.tsm : 0) | (outline ? gui::MARK_COL_OUTLINE : 0) | (failures ? gui::MARK_COL_FAILED : 0);
    int lead = std::min(digits * ((numbers ? 1 : 0) + (members ? 1 : 0)), cols - 10);
    int margin = std::min(lead + (columns ? s.scr->mark_cells(columns) : 0), cols - 10);
    // The editor's status row lies below the grid: the frame's status line
    // tells the same; only a question it asks (Find, Replace) shows on it.
    screen::Buffer text(rows + 1, cols - margin);
    int crow = 0, ccol = 0;
    std::vector<int32_t>& lines = s.row_lines[frame];
    editor::termwin_paint_window(number, text, &crow, &ccol, &lines);
    bool asking = crow == rows;
    if (asking) {
      text = screen::Buffer(rows, cols - margin);
      editor::termwin_paint_window(number, text, &crow, &ccol, &lines);
    }
    s.status_row[frame] = asking;
    s.margins[frame] = margin;
    lines.resize(static_cast<size_t>(rows), -1);
    screen::Buffer b(rows, cols);
    for (int row = 0; row < rows; ++row)
      for (int c = 0; c < cols - margin; ++c) b.at(row, margin + c) = text.at(row, c);
    r = editor::edit_record(number);
    if (lead && r) {
      // Each row's numbers in the scheme's line-number colours.
      std::vector<editor::OutlineNode> nodes;
      if (members) nodes = editor::outline_build(r->buf.texts(), r->type);
      uint32_t attr = scheme ? scheme_cell(kLineNumberElement, kLineNumberElement) : 0;
      for (int row = 0; row < rows && static_cast<size_t>(row) < lines.size(); ++row) {
        std::u32string t = editor::edit_number_cells(*r, nodes, lines[static_cast<size_t>(row)], digits, numbers, members);
        for (int c = 0; c < lead; ++c) b.at(row, c) = {c < static_cast<int>(t.size()) ? t[static_cast<size_t>(c)] : U' ', attr};
      }
    }
    // The status row runs under the margin too.
    if (margin && asking) b.fill(rows - 1, 0, rows - 1, margin - 1, {U' ', text.at(rows - 1, 0).attr});
    show(frame, b, crow, ccol + margin, editor::EditBuffer::insert_mode() ? 1 : 2, ground);
    if (r) status_line(frame, number, *r);
    if (own && s.toolbars) toolbar_follow(frame, *r);
    if (own) tree_follow(frame, *r);
    s.scr->set_marks(frame, lead, columns, row_marks(number, r, lines, marks),
                     outline && r ? outline_rows(*r, lines) : std::vector<uint8_t>{},
                     failures && r ? failure_tips(*r, lines) : std::vector<std::u32string>{});
    if (r) s.scr->set_title(frame, frame_caption(number, s.frame_tid[frame]));
  }
}

void paint_all() {
  paint_session();
  paint_windows();
}

// ToolBarsOnEdit, StatusOnEdit and RulersOnEdit.
void frame_settings_read() {
  GuiState& s = gs();
  s.toolbars = config_int("ToolBarsOnEdit", 1) != 0;
  s.status_lines = config_int("StatusOnEdit", 1) != 0;
  s.rulers = config_int("RulersOnEdit", 0) != 0;
}

// The configuration dialog saved: the frames open show or lose their tool
// bars, status lines and rulers as the settings now say (a value tip keeps
// what it has).
void frame_settings_follow() {
  GuiState& s = gs();
  frame_settings_read();
  for (auto [number, frame] : s.frame_of) {
    if (number == s.tip) continue;
    s.scr->show_status_line(frame, s.status_lines);
    s.scr->set_ruler(frame, s.rulers);
    if (!s.toolbars) s.scr->set_toolbar(frame, {});
  }
  paint_windows();
}


// ---------------------------------------------------------------- serving

std::u32string apl_menus_now() {
  std::u32string t;
  for (const gui::SessionMenu& m : gui::session_menus()) {
    t += m.caption + U'\n';
    for (const gui::SessionMenuItem& it : m.items)
      t += it.caption + U'\t' + num32(it.object) + (it.enabled ? U"+" : U"-") + (it.checked ? U"x" : U"") + U'\n';
    t += U'\f';
  }
  return t;
}

// The session's menu bar made again when the recent workspaces or ⎕SE's
// menus changed.
void menus_refresh() {
  GuiState& s = gs();
  if (!s.recent_changed && apl_menus_now() == s.apl_menus) return;
  s.recent_changed = false;
  build_menus();
  s.scr->set_menus(s.frame, s.session_menus);
}

// The next event, waiting in the event loop; false when an interrupt ended
// the wait. At the prompt (`prompt`), queued GUI events run their callbacks
// between waits.
bool next_event(Event* e, bool prompt) {
  GuiState& s = gs();
  for (;;) {
    if (int32_t pf = editor::pfkey_next()) {
      // A running function key's codes go where the keyboard is.
      int number = editor::termwin_current();
      *e = Event{number && s.frame_of.count(number) ? s.frame_of[number] : s.frame, pf, 0, 0};
      return true;
    }
    if (!s.queue.empty()) {
      *e = s.queue.front();
      s.queue.pop_front();
      return true;
    }
    debugger_serve();
    paint_all();
    if (pump_one_message(loop::kNever) < 0) return false;
    if (prompt && threads_others()) {
      // APL threads that the round made ready run while the prompt waits
      // (as at the terminal's): a ⎕DL or ⎕TGET of theirs ends, a thread
      // ends, its output goes above the input line.
      ScreenLog::HeldInput held = s.log.hold_input();
      loop::run_hook(loop::HOOK_IDLE_WAIT);
      s.log.resume_input(held);
      // The tracers of calls those threads ran out close (each judged on
      // its own thread's stack).
      editor::trace_close_stale();
    }
    if (prompt && s.queue.empty() && gui::queue_count() > 0) {
      // Callbacks at the prompt: their output goes above the input line.
      ScreenLog::HeldInput held = s.log.hold_input();
      loop::run_hook(loop::HOOK_PROMPT_EVENTS);
      s.log.resume_input(held);
      menus_refresh();
    }
  }
}


int32_t window_event(int number, const Event& e);

void tip_close() {
  GuiState& s = gs();
  if (!s.tip || !s.frame_of.count(s.tip)) {
    s.tip = 0;
    return;
  }
  window_event(s.tip, Event{s.frame_of[s.tip], IC_EP, 0, 0});
  s.tip = 0;
}

// A value tip for the name in the session's cell the pointer rests on:
// a read-only window of its value at the pointer, for a variable,
// function, operator or namespace only.
void tip_open() {
  GuiState& s = gs();
  tip_close();
  size_t i = s.top + static_cast<size_t>(s.want_row);
  if (s.want_row < 0 || i >= s.log.count()) return;
  std::u32string name = editor::name_at(s.log.shown(i), s.want_col);
  if (name.empty()) return;
  bool valid = false;
  Ref sym = ns_lookup_path(std::u16string(name.begin(), name.end()), &valid);
  uint32_t cls = sym && valid ? symbol_class(sym) : 0;
  if (cls != 2 && cls != 3 && cls != 4 && cls != 9) return;
  s.opening_tip = true;
  struct Done {
    ~Done() { gs().opening_tip = false; }
  } done;
  int number = editor::edit_open(name, 0, 1);
  if (number > 0 && s.frame_of.count(number)) {
    s.tip = number;
    s.tip_row = s.want_row;
    s.tip_col = s.want_col;
  }
}

// A refusal of the session shown in a box of its own (line ends as the
// toolkit writes them).
void error_box(const std::u32string& text) {
  std::u32string t;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n')) t.push_back(text[i]);
  gui::show_message_box(t, U"Tarvok APL Error", gui::MB_OK, gui::ID_OK);
}


// A command of a session menu or tool button. True when it gives a line to run.
// The long-line window's text for a row of a frame: a line of the session's
// log as it is; a line of an edit or trace window, in a window with a
// margin, after the margin's cells with its number in brackets over them
// (at least the number and a blank). Nothing for a row that shows no line.
bool long_line_text(int frame, int row, std::u32string* text, int* margin) {
  GuiState& s = gs();
  *margin = 0;
  if (frame == s.frame) {
    size_t i = s.top + static_cast<size_t>(row);
    if (i >= s.log.count()) return false;
    *text = s.log.shown(i);
    for (char32_t& c : *text)
      if (c < 32) c = U' ';
    return true;
  }
  int number = window_of_frame(frame);
  EditRecord* r = number == kNoWindow ? nullptr : editor::edit_record(number);
  const std::vector<int32_t>& lines = s.row_lines[frame];
  if (!r || static_cast<size_t>(row) >= lines.size() || lines[static_cast<size_t>(row)] < 0 ||
      static_cast<size_t>(lines[static_cast<size_t>(row)]) >= r->buf.line_count())
    return false;
  int32_t line = lines[static_cast<size_t>(row)];
  text->clear();
  if (int m = s.margins[frame]) {
    std::u32string head = U"[" + num32(static_cast<uint32_t>(line)) + U"]";
    if (head.size() + 1 > static_cast<size_t>(m)) m = static_cast<int>(head.size()) + 1;
    head.resize(static_cast<size_t>(m), U' ');
    *text = head;
    *margin = m;
  }
  for (char32_t c : r->buf.line(static_cast<size_t>(line))) text->push_back(c < 32 ? U' ' : c);
  return true;
}

void long_line(const Event& e) {
  std::u32string text;
  int margin = 0;
  if (long_line_text(e.frame, e.mods, &text, &margin)) gs().scr->long_line(e.frame, e.mods, text, margin);
}

bool session_command(const Event& e) {
  GuiState& s = gs();
  if (e.command == kLongLine) {
    long_line(e);
    return false;
  }
  if (e.command == kFileAnswer) return file_answer();
  if (e.command == kBindAnswer) {
    bind_answer_serve();
    return false;
  }
  if (e.command == kExitAnswer) return exit_answer(e.mods);
  if (e.command == kTipClose) {
    tip_close();
    return false;
  }
  if (e.command == kTipOpen) {
    tip_open();
    return false;
  }
  if (e.command == kTextDrop) {
    // At the cell as the last paint showed the log (the cursor's line scrolled sideways).
    int row = 0, c = 0;
    std::vector<std::u32string> texts = s.drops.take(e.mods, &row, &c);
    size_t line = std::min(s.top + static_cast<size_t>(row), std::max<size_t>(s.log.count(), 1) - 1);
    size_t col = static_cast<size_t>(c) + (line == s.log.cursor_line() ? s.shown_left : 0);
    if (!s.log.insert_at(line, col, texts)) s.scr->beep();
    return false;
  }
  if (e.command == kToolsServe) {
    devtools::tools_serve();
    class_selector_serve(s.scr);
    return false;
  }
  if (int bit = tsm_bit(e.command)) {
    // A mark column shown or hidden in every window, kept for the next start.
    s.tsm ^= bit;
    gui::settings_write("TraceStopMonitor", std::to_string(s.tsm));
    return false;
  }
  if (std::u32string line = recent_choice_line(s.recent, e.command, e.mods); !line.empty()) {
    // Shift: without the latent expression.
    run_line(line);
    return true;
  }
  if (e.command >= kAplFirstCommand) {
    // An item of ⎕SE's menus: its Select (the callback runs between waits).
    std::u32string action;
    gui::session_item_chosen(static_cast<uint32_t>(e.command - kAplFirstCommand), &action);
    // Bound to an action of the session ("[WSLoad]"): the session's command.
    if (int command = action.empty() ? 0 : action_to_command(action))
      if (command < kAplNothing) return session_command(Event{e.frame, 0, command, e.mods});
    return false;
  }
  if (e.command == kAplNothing) return false;
  if (ask_file(e.command)) return false;
  switch (e.command) {
    case 16385:
      if (gui::show_message_box(U"Clear current workspace ?", U"Tarvok APL/V", gui::MB_YESNO, gui::ID_NO) != gui::ID_YES)
        return false;
      run_line(U")CLEAR");
      return true;
    case 16387: run_line(U")SAVE"); return true;
    case 16391: run_line(U")CONTINUE"); return true;
    case 16392: ask_quit(); return false;
    case 16398:
      // Without a session file yet: the box that asks for one.
      if (s.session_file.empty()) ask_file(16399);
      else session_save(s.session_file);
      return false;
    case 16492: run_line(U")RESET"); return true;
    case 16488: print_log(); return false;
    case 16491: print_named(s.log.name_at_cursor()); return false;
    case kChoosePrinter: print_setup(); return false;
    case 16445: editor::windows_close_all(); return false;
    case 16444:
      // Every stop, trace and monitor of the workspace goes; the box says
      // how many of each (a box logged goes above the input line).
      {
        ScreenLog::HeldInput held = s.log.hold_input();
        gui::show_message_box(editor::marks_cleared_text(editor::marks_clear_all(), false), U"Tarvok APL/V",
                              gui::MB_OK, gui::ID_OK);
        s.log.resume_input(held);
      }
      return false;
    case 16446: tool_show(kStatusTool, s.status); return false;
    case 16495: tool_show(kStackTool, session_stack_text()); return false;
    case 16496: tool_show(kThreadsTool, session_threads_text()); return false;
    case 16497: tool_show(kPoolTool, session_pool_text()); return false;
    case 16441:
    case 16442:
    case 16443:
    case 16672:
    case 16489:
    case 16448:
    case 16437: {
      std::u32string why;
      if (!devtools::tools_command(e.command, s.log.name_at_cursor(), &why)) s.log.set_message(why);
      return false;
    }
    case 16458:
      devtools::event_viewer_open();
      tool_show(kEventTool, devtools::event_viewer_text());
      event_list();
      return false;
    case editor::RC_MOVE_TO_CLASS:  // for the edit window that has the keyboard
      if (int w = editor::termwin_current(); s.frame_of.count(w)) class_selector_command(s.scr, s.frame_of[w], w);
      return false;
    case editor::RC_ADD_FIELD:
    case editor::RC_ADD_PROPERTY:
    case editor::RC_ADD_METHOD:
      // (⎕SE's items) as the edit window's Refactor menu does, for the
      // edit window that has the keyboard.
      if (int w = editor::termwin_current(); s.frame_of.count(w)) window_event(w, Event{s.frame_of[w], 0, e.command, e.mods});
      return false;
    case 16404: s.log.key(IC_BK); return false;
    case 16405: s.log.key(IC_FD); return false;
    case 16408: {
      size_t i = s.log.cursor_line();
      if (i < s.log.count()) gui::backend().set_clipboard_text({s.log.shown(i)});
      return false;
    }
    case 16407: {
      std::vector<std::u32string> lines = gui::backend().clipboard_text();
      if (!lines.empty())
        for (char32_t c : lines[0]) s.log.key(static_cast<int32_t>(c < 32 ? U' ' : c));
      return false;
    }
    case 16428:
    case 16429: {
      // The value named under the cursor to the clipboard in every exchange
      // format, or the clipboard's content into that name.
      std::u32string name = s.log.name_at_cursor();
      std::u32string refusal =
          e.command == 16428 ? net::sv::clipboard_copy_object(name) : net::sv::clipboard_paste_object(name);
      if (!refusal.empty()) error_box(refusal);
      return false;
    }
    default:
      // An editing command whose key the session acts on (⎕SE's [Edit],
      // [Execute], [Trace], [Cut] ...): that key, as if typed.
      if (int32_t code = command_key(e.command);
          code == editor::WC_ED || code == IC_ER || code == IC_TC || code == IC_CT || code == IC_DI || code == IC_QT) {
        s.queue.push_front(Event{e.frame, code, 0, e.mods});
        return false;
      }
      s.log.set_message(U"Not available: " + command_name(e.command));
      return false;
  }
}

// One event for an editor window. Returns the code of a tracer key that
// resumes execution, or 0.
// Refactor as Method on the window's selection: its dialog over the
// window's frame (the selection analysed); a beep when there is nothing
// to refactor.
void refactor_dialog_open(int number, const EditRecord& r) {
  GuiState& s = gs();
  auto it = s.frame_of.find(number);
  if (it == s.frame_of.end() || !refactor_run_start(r, editor::text_selection(r), &s.refactor)) {
    s.scr->beep();
    return;
  }
  if (s.refactor_token) s.scr->refactor_dialog_close(s.refactor_token);
  s.refactor_answers.clear();
  s.refactor_token = ++s.refactor_next;
  s.scr->refactor_dialog(it->second, s.refactor_token, refactor_run_spec(s.refactor));
}

// An answer of the dialog: a change shows the call and method made again;
// OK inserts them unless a name is refused (the dialog then says why and
// stays); Cancel ends it.
void refactor_answer_serve(int what) {
  GuiState& s = gs();
  if (s.refactor_answers.empty()) return;
  auto [names, types] = std::move(s.refactor_answers.front());
  s.refactor_answers.pop_front();
  int token = s.refactor_token;
  auto it = s.frame_of.find(s.refactor.window);
  if (!token || it == s.frame_of.end()) return;
  if (what == gui::REFACTOR_CANCEL) {
    s.refactor_token = 0;
    s.scr->refactor_dialog_close(token);
    return;
  }
  refactor_run_update(s.refactor, names, types);
  std::u32string why;
  if (what == gui::REFACTOR_OK) {
    why = refactor_run_refusal(s.refactor);
    EditRecord* r = editor::edit_record(s.refactor.window);
    if (why.empty() && !(r && !r->read_only && refactor_run_finish(s.refactor, *r)))
      why = U"The selected text has changed since the dialog opened: nothing was inserted";
    if (why.empty()) {
      s.refactor_token = 0;
      s.scr->refactor_dialog_close(token);
      return;
    }
    s.scr->beep();
  }
  s.scr->refactor_dialog(it->second, token, refactor_run_spec(s.refactor, why));
}

int32_t window_event(int number, const Event& e) {
  GuiState& s = gs();
  if (e.command == kRefactorAnswer) {
    refactor_answer_serve(e.mods);
    return 0;
  }
  // A thread chosen is served at the prompt only (gui_read).
  if (e.command == kThreadChosen) return 0;
  s.base.focus(number);
  int32_t code = e.code;
  if (e.command == kLongLine) {
    long_line(e);
    return 0;
  }
  if (e.command == kMarkClick) {
    // The line the row showed at the last paint.
    const std::vector<int32_t>& lines = s.row_lines[e.frame];
    size_t row = static_cast<size_t>(e.mods >> 4);
    int mark = e.mods & 15;
    EditRecord* r = editor::edit_record(number);
    bool done = row < lines.size() && lines[row] >= 0 && r &&
                (mark == gui::MARK_OUTLINE ? outline_toggle(*r, lines[row])
                                           : editor::edit_toggle_line_marks(number, lines[row], static_cast<uint32_t>(mark)));
    if (!done) s.scr->beep();
    return 0;
  }
  if (e.command == kTreeChosen) {
    // The caret to the first line of the member chosen, its block open.
    EditRecord* r = editor::edit_record(number);
    if (!r || e.mods >= static_cast<int>(r->buf.line_count())) return 0;
    editor::fold_unfold_around(r->buf, e.mods);
    r->sel_extent = 0;
    r->text_sel = false;
    r->buf.set_caret(e.mods, 0);
    return 0;
  }
  if (e.command == kCellClick) {
    // The caret to the line the row showed at the last paint (below the
    // last line: the last), right of the margin; the status row asking a
    // question takes no clicks.
    const std::vector<int32_t>& lines = s.row_lines[e.frame];
    size_t row = static_cast<size_t>(e.mods >> 16);
    int col = (e.mods & 0xFFFF) - s.margins[e.frame];
    bool question = s.status_row[e.frame] && row + 1 >= lines.size();
    if (col < 0 || question || row >= lines.size()) return 0;
    int32_t line = lines[row] >= 0 ? lines[row] : INT32_MAX;
    editor::termwin_click(number, line, col);
    return 0;
  }
  if (e.command == kTextDrop) {
    // At the cell a click would put the caret on (not the status row's question).
    const std::vector<int32_t>& lines = s.row_lines[e.frame];
    int r = 0, c = 0;
    std::vector<std::u32string> texts = s.drops.take(e.mods, &r, &c);
    size_t row = static_cast<size_t>(r);  // (r ≥ 0: on_text_drop)
    int32_t line = row < lines.size() && lines[row] >= 0 ? lines[row] : INT32_MAX;
    bool question = s.status_row[e.frame] && row + 1 >= lines.size();
    if (!editor::termwin_drop(number, line, std::max(c - s.margins[e.frame], 0), texts, question)) s.scr->beep();
    return 0;
  }
  if (e.command == kToolSearch) {
    // The search box's text (none: the last one) becomes what Find Next
    // and Find Previous look for, first in the box's list.
    std::u32string text;
    if (!s.searches.empty()) {
      text = std::move(s.searches.front());
      s.searches.pop_front();
    }
    if (!text.empty()) {
      editor::search_history_add(editor::search_history(), text, editor::search_options());
      editor::termwin_set_search(text);
    }
    code = e.mods == gui::TOOL_FIND_PREVIOUS ? editor::WC_PV : editor::WC_NX;
  } else if (EditToolAction a = edit_toolbar_action(edit_menu_button(e.command)); a.code || a.command || a.option) {
    // A button of the tool bar, or a menu command one runs: its key, its
    // command, or a search option.
    if (a.option) {
      editor::search_set_options(editor::search_options() ^ a.option);
      return 0;
    }
    if (a.command >= editor::RC_ADD_FIELD && a.command <= editor::RC_ADD_METHOD) {
      EditRecord* r = editor::edit_record(number);
      if (r && !r->read_only && a.command == editor::RC_ADD_METHOD &&
          (!editor::text_selection(*r).empty() ||
           editor::name_at(r->buf.line(r->buf.caret_line()), r->buf.caret_column()).empty())) {
        // Refactor as Method on the text selected (a name under the caret
        // at a selection's end does not turn it into a new method's
        // name): the dialog, whose answers come as events.
        refactor_dialog_open(number, *r);
        return 0;
      }
      if (!r || r->read_only || !editor::refactor_command(*r, a.command, editor::text_selection(*r))) s.scr->beep();
      return 0;
    }
    if (a.command) {
      Event as_menu = e;
      as_menu.command = a.command;
      return window_event(number, as_menu);
    }
    code = a.code;
  }
  if (e.command == kRulerAlign) {
    // The comments of the selected lines (or the caret's line) to the
    // column: the editor's Align Comments at that column, the caret kept.
    EditRecord* r = editor::edit_record(number);
    if (!r || r->read_only) return 0;
    int32_t line = r->buf.caret_line(), column = r->buf.caret_column();
    r->buf.set_caret(line, e.mods);
    int rows = 16, cols = 60;
    s.scr->grid_size(e.frame, &rows, &cols);
    editor::termwin_key(-111, rows + 1, cols);
    if (EditRecord* after = editor::edit_record(number)) after->buf.set_caret(line, column);
    return 0;
  }
  if (e.command == kMonitorAll || e.command == kMonitorNone) {
    // Monitoring on every line that takes marks, or on none.
    EditRecord* r = editor::edit_record(number);
    std::vector<int32_t> all(r ? r->buf.line_count() : 0);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int32_t>(i);
    std::vector<uint8_t> now = editor::edit_line_marks(number, all);
    uint8_t want = e.command == kMonitorAll ? 4 : 0;
    for (size_t i = 0; i < now.size(); ++i)
      if (!(now[i] & editor::MARKS_NONE) && (now[i] & 4) != want) editor::edit_toggle_line_marks(number, all[i], 4);
    return 0;
  }
  if (e.command == 16491) {
    // The window's object as it shows now.
    EditRecord* r = editor::edit_record(number);
    if (!r) return 0;
    std::u32string why = session_print(print_lines_of(*r), print_kind_of(*r), print_name_of(*r));
    if (!why.empty()) s.base.message(U"Cannot print: " + why);
    return 0;
  }
  if (int column = column_of_command(e.command)) {
    // A margin column of the window's edit type, kept for the next start.
    if (EditRecord* r = editor::edit_record(number)) editor::edit_column_toggle(*r, column, -1);
    return 0;
  }
  if (e.command == kExpandAll || e.command == kCollapseAll) {
    EditRecord* r = editor::edit_record(number);
    // A trace window's current line is never hidden.
    bool expand = e.command == kExpandAll;
    if (r && editor::edit_column_shown(r->type, editor::COL_OUTLINE) && (expand || r->kind != 1))
      editor::fold_control(*r, expand, true);
    return 0;
  }
  // The session's commands on the frames' menus.
  if (e.command == 16444 || tsm_bit(e.command)) {
    session_command(e);
    return 0;
  }
  if (e.command && e.command != kToolSearch && !edit_toolbar_action(e.command).code) {
    code = command_key(e.command);
    if (!code) {
      s.base.message(U"Not available: " + command_name(e.command));
      return 0;
    }
  }
  int rows = 16, cols = 60;
  s.scr->grid_size(s.frame_of[number], &rows, &cols);
  if (!s.status_row[s.frame_of[number]]) ++rows;  // the status row below the grid
  keylog_write(code);
  return editor::termwin_key(code, rows, cols);
}


// While APL runs the toolkit's events are served every kRunningPollMs by a
// timer of the event loop, which the engine's polls fire between lines: the
// frames repaint (the session's log shows the output so far), keys and
// commands are queued for the next prompt, and Ctrl+C, the Interrupt
// button, a cancel window's Cancel, the tray's menu and the Pause key act
// at once. The engine holds references across its polls, so nothing served
// there may touch the workspace: the session's own windows only record and
// queue, but GUI objects' windows (and a value the Clipboard offers for
// delayed rendering) would, so while any exists the toolkit waits for the
// next wait of the loop as before.
constexpr double kRunningPollMs = 100;
uint64_t g_running_timer = 0;
bool g_running_serving = false;

void running_tick(void*) noexcept {
  g_running_timer = 0;
  GuiState& s = gs();
  if (!s.on || s.reading) return;
  if (!g_running_serving) {
    g_running_serving = true;
    try {
      if (gui::backend().live_count() == 0 && !sysw(SW_CLIP_VALUE)) loop::run_hook(loop::HOOK_GUI_DISPATCH);
      if (s.on) paint_session(false);
    } catch (...) {
      // Nothing the toolkit serves may stop the running code.
    }
    g_running_serving = false;
  }
  if (s.on && !s.reading) g_running_timer = loop::timer_at(loop::deadline_after_ms(kRunningPollMs), running_tick, nullptr);
}

void running_serve(bool on) {
  if (g_running_timer) loop::timer_cancel(g_running_timer);
  g_running_timer = on ? loop::timer_at(loop::deadline_after_ms(kRunningPollMs), running_tick, nullptr) : 0;
}

// While a line is read the session is not busy; once it runs, it is.
struct Reading {
  Reading() {
    gs().reading = true;
    running_serve(false);
    gui_busy(-1);
  }
  ~Reading() {
    gs().reading = false;
    gui_busy(1);
    running_serve(true);
  }
};

// A workspace loaded or saved goes to the front of the recent ones; the
// menu follows at the next prompt.
void note_workspace(const std::u32string& name) {
  GuiState& s = gs();
  s.recent.add(name);
  s.recent.save();
  s.recent_changed = true;
}

// A save or load under way: the status bar's progress bar in hundredths,
// drawn at once (the saver and loader hold raw pointers into the
// workspace: nothing is served meanwhile). Images under a megabyte show
// none.
constexpr uint64_t kProgressLeast = 1u << 20;
int g_progress_shown = -1;

// Test hook: TARVOK_PROGRESS_GATE (read once) names a pipe that the test
// holds open; the bar then stops as it first shows and as it passes each
// quarter until it reads a byte from the pipe, so the test can look at it
// part way through a save or load. The pipe's end (the test closed it)
// ends the stops. Unset, or not to be opened: nothing stops.
void progress_gate(int pct) {
  static int fd = -2;
  static int next = 0;  // the percent of the next stop
  if (fd == -2) {
    const char* path = platform::os_getenv("TARVOK_PROGRESS_GATE");
    char16_t name[1024];
    fd = path && *path && platform::utf8_to_utf16(name, 1024, path) < 1023
             ? platform::os_open(name, platform::FO_RDONLY, 0)
             : -1;
  }
  if (fd < 0) return;
  if (pct < 0) {
    next = 0;  // the next save or load stops at its start again
    return;
  }
  if (pct < next) return;
  next = pct / 25 * 25 + 25;
  char c;
  if (platform::os_read(fd, &c, 1) != 1) {
    platform::os_close(fd);
    fd = -1;
  }
}

void ws_progress_shown(uint64_t done, uint64_t total) {
  GuiState& s = gs();
  if (!s.on || !s.scr) return;
  int pct = done >= total || total < kProgressLeast ? -1 : static_cast<int>(done * 100 / total);
  if (pct == g_progress_shown) return;
  g_progress_shown = pct;
  s.scr->progress(s.frame, pct);
  progress_gate(pct);
}

void gui_read(std::u32string& line) {
  // Back at the prompt: the forms' screen goes (an error or interrupt
  // left ⎕SR without closing it).
  forms_close();
  GuiState& s = gs();
  ScreenLog& log = s.log;
  greet_end();
  menus_refresh();
  tracers_after_error();
  if (s.trace_switched_thread && thread_session_here()) {
    // Come by the thread box: the one tracer shows this thread's calls.
    s.trace_switched_thread = false;
    editor::trace_windows_refresh();
  }
  int newest = editor::tracers_refresh();
  // (A Debugger page moved to its thread's tab takes the keyboard after.)
  trace_frames_thread();
  if (newest) host_focus(newest);
  // The Debugger and the tool windows: refreshed once the loop serves the
  // session, with what else asked meanwhile.
  debugger_request_refresh(kRefreshAll);
  if (log.next_queued(&line)) {
    paint_all();
    return;
  }
  if (!line.empty() && !log.line_open())
    for (char32_t c : line) log.output(c);
  log.begin_input();
  Reading reading;
  for (;;) {
    Event e;
    if (!next_event(&e, true)) {
      log.output(13);
      signals_reset();
      TV_SIGNAL(EN_INTERRUPT, 0, "iofun", 3);
    }
    if (e.command == kThreadChosen) {
      // The session goes to the thread chosen: this prompt gives way
      // with an empty line.
      if (thread_box_switch(e)) {
        line.clear();
        return;
      }
      continue;
    }
    if (e.command == kThreadTab) {
      if (thread_tab_switch(e)) {
        line.clear();
        return;
      }
      continue;
    }
    int number = window_of_frame(e.frame);
    if (number != kNoWindow) {
      if (WindowThread w = window_thread_switch(number, e); w != WT_HERE) {
        if (w == WT_REFUSED) continue;
        line.clear();
        return;
      }
      if (int32_t resume = window_event(number, e)) {
        g_eng.trace_next_call = resume == editor::WC_TC;
        line = U"→⎕LC";
        return;
      }
      continue;
    }
    if (e.frame != s.frame) continue;  // a frame closed meanwhile
    if (e.command) {
      if (session_command(e)) {
        line = log.line();
        paint_all();
        return;
      }
      continue;
    }
    int32_t code = e.code;
    keylog_write(code);
    if (code == IC_WI) {
      log.output(13);
      signals_reset();
      TV_SIGNAL(EN_INTERRUPT, 0, "iofun", 3);
    }
    if (code <= -256 && code > -512) {
      if (editor::pfkey_start(-256 - code)) continue;
      if (code == -257) {
        // F1 with no definition of its own: help on the word at the cursor.
        size_t i = log.cursor_line();
        log.set_message(devtools::help_open(i < log.count() ? devtools::help_word(log.shown(i), log.cursor_col()) : U""));
      } else {
        log.set_message(U"No definition for this key");
      }
      continue;
    }
    if (code == editor::WC_US || code == editor::WC_DS) {
      int rows = 25, cols = 80;
      s.scr->grid_size(s.frame, &rows, &cols);
      for (int k = 0; k < std::max(1, rows - 1); ++k) log.key(code == editor::WC_US ? IC_UC : IC_DC);
      continue;
    }
    if (code == editor::WC_ED) {
      std::u32string name = log.name_at_cursor();
      if (name.empty() || !editor::edit_open(name, 0))
        log.set_message(name.empty() ? U"No name under the cursor" : U"Can't edit " + name);
      continue;
    }
    code = session_line_key(code);
    if (log.key(code) == 1) {
      line = log.line();
      paint_all();
      return;
    }
  }
}

bool gui_output(int fd, uint32_t c) {
  GuiState& s = gs();
  if (!s.on || (fd != 1 && fd != 2)) return false;
  s.log.output(static_cast<char32_t>(c));
  // Output stops while it is held, until Pause again or an interrupt.
  while (s.held) {
    paint_all();
    if (pump_one_message(loop::kNever) < 0) s.held = false;
  }
  return true;
}

}  // namespace guisession

using namespace guisession;

bool gui_output_held() { return gs().held; }

int gui_cancel_open(int options, const std::u32string& title, int period) {
  GuiState& s = gs();
  return s.on ? s.scr->cancel_open(options, title, period) : 0;
}
void gui_cancel_text(int window, const std::u32string& text) {
  if (gs().on) gs().scr->cancel_text(window, text);
}
void gui_cancel_step(int window) {
  if (gs().on) gs().scr->cancel_step(window);
}
void gui_cancel_range(int window, int pos, int top) {
  if (gs().on) gs().scr->cancel_range(window, pos, top);
}
void gui_cancel_close(int window) {
  if (gs().on) gs().scr->cancel_close(window);
}

int gui_confirm(const std::u32string (&args)[4], const std::string (&icons)[3], int default_answer) {
  GuiState& s = gs();
  if (!s.on || s.confirm_token || gui::popups_suppressed()) return default_answer;
  const ConfirmTemplates& t = confirm_templates();
  gui::ConfirmSpec spec;
  spec.title = box_format(t.title, args[0]);
  spec.question = box_format(t.question, args[1]);
  spec.existing = box_format(t.existing, args[2]);
  spec.replacing = box_format(t.replacing, args[3]);
  for (int i = 0; i < 3; ++i) spec.icons[i] = icons[i];
  static int tokens = 0;
  s.confirm_token = ++tokens;
  s.confirm_button = 0;
  greet_end();
  s.scr->ask_confirm(s.frame, s.confirm_token, spec);
  // The box is modal: the frames' keys wait in the queue meanwhile; an
  // interrupt does not end the question.
  while (!s.confirm_button)
    if (pump_one_message(loop::kNever) < 0) signals_reset();
  s.confirm_token = 0;
  return s.confirm_button;
}

int gui_busy(int mode) {
  static int count = 0;
  if (mode == -1) count = 0;
  else if (mode == 0) count = count > 0 ? count - 1 : 0;
  else if (mode == 1) ++count;
  if (gs().on) gs().scr->set_busy(count > 0);
  return count;
}

bool gui_session_on() { return gs().on; }

// ---------------------------------------------------------------- the ⎕SM window

namespace guisession {

// The forms' screen in a window of its own, opened at its first image with
// the keyboard, closed when the session's screen comes back.
void forms_show(const screen::Buffer& b, int row, int col, int style) {
  GuiState& s = gs();
  if (!s.sm_frame) {
    s.sm_frame = s.scr->open(gui::FRAME_EDIT | gui::FRAME_CELLS, U"Tarvok QuadSM", 0, 0, b.cols(), b.rows());
    if (!s.sm_frame) return;
    s.scr->present(s.sm_frame);
  }
  // Style 2 is insert (a bar), 1 replace (a block).
  show(s.sm_frame, b, std::max(row, 0), std::max(col, 0), row < 0 ? 0 : style == 2 ? 1 : 2);
}

void forms_close() {
  GuiState& s = gs();
  if (!s.sm_frame) return;
  s.scr->close(s.sm_frame);
  s.sm_frame = 0;
  s.scr->present(s.frame_of.empty() ? s.frame : s.frame_of.rbegin()->second);
}

const sm::FormsWindow kFormsWindow{forms_show, forms_close};

}  // namespace guisession

bool gui_session_start(std::string* why) {
  GuiState& s = gs();
  if (s.on) return true;
  s.events.key = on_key;
  s.events.key_up = on_key_up;
  s.events.command = on_command;
  s.events.menu_opening = on_menu_opening;
  s.events.close_request = on_close_request;
  s.events.resized = on_nothing;
  s.events.focused = on_nothing;
  s.events.file_chosen = on_file_chosen;
  s.events.file_filter = on_file_filter;
  s.events.exit_answer = on_exit_answer;
  s.events.tool_changed = on_tool_changed;
  s.events.tool_on_top = on_tool_on_top;
  s.events.pointer = on_pointer;
  s.events.mark_click = on_mark_click;
  s.events.ruler = on_ruler;
  s.events.line_press = on_line_press;
  s.events.tray = on_tray;
  s.events.confirm_answer = on_confirm_answer;
  s.events.cancel = on_cancel;
  s.events.cell_click = on_cell_click;
  s.events.link_click = on_link_click;
  s.events.drop_accepts = on_drop_accepts;
  s.events.text_drop = on_text_drop;
  s.events.search = on_tool_search;
  s.events.tree_chosen = on_tree_chosen;
  s.events.tool_choice = on_tool_choice;
  s.events.refactor_answer = on_refactor_answer;
  s.events.bind_answer = on_bind_answer;
  class_selector_attach(s.events, [] { gs().queue.push_back(Event{gs().frame, 0, kToolsServe, 0}); });
  s.events.thread_tab = on_thread_tab;
  scheme_forget();
  s.scr = gui::session_screen(&s.events, why);
  if (!s.scr) return false;
  int x = 0, y = 0, w = 0, h = 0;
  window_rect_setting("Session", &x, &y, &w, &h);
  s.frame = s.scr->open(gui::FRAME_SESSION, session_caption(), x, y, w, h);
  if (!s.frame) {
    *why = "the session window cannot be made";
    return false;
  }
  s.recent.load();
  // The tray icon, unless InterruptThread is 0.
  if (config_int("InterruptThread", 1)) {
    s.tray_caption = session_caption();
    s.tray = s.scr->tray(interrupt_tip_text(s.tray_caption));
    s.scr->desktop_hotkey(desktop_strong_interrupt);
  }
  s.tsm = config_int("TraceStopMonitor", 224) & (gui::MARK_COL_TRACE | gui::MARK_COL_STOP | gui::MARK_COL_MONITOR);
  frame_settings_read();
  // Value tips (ValueTips\Enabled, ValueTips\Delay in milliseconds).
  if (config_int("ValueTips\\Enabled", 1)) s.scr->set_pointer_delay(std::clamp(config_int("ValueTips\\Delay", 500), 1, 60000));
  g_ws_used = note_workspace;
  ws_set_progress(ws_progress_shown);
  build_menus();
  s.scr->set_menus(s.frame, s.session_menus);
  session_log_begin(&s.log, &s.path);
  {
    char file[2048];
    s.session_file = config_str("SESSION_FILE", "", file, sizeof file) ? utf8_decode(file) : U"";
  }
  tools_restore();
  devtools::ToolsHost tools;
  tools.at_prompt = [] { return gs().reading && editor::edit_modal_count() == 0; };
  tools.type = [](char32_t c) { on_key(gs().frame, 0, c, 0); };
  tools.wake = [] { gs().queue.push_back(Event{gs().frame, 0, kToolsServe, 0}); };
  tools.settings_saved = frame_settings_follow;
  tools.print_names = [](const std::vector<std::u32string>& names) {
    for (const std::u32string& n : names) print_named(n);
  };
  devtools::tools_attach(tools);
  // The editor's windows: the terminal windows' table, keys and painting,
  // each window in a frame of its own.
  editor::termwin_install();
  editor::EditorHost& host = editor::editor_host();
  s.base = host;
  host.add_window = host_add;
  host.close_window = host_close;
  host.focus = host_focus;
  host.beep = host_beep;
  host.modal_loop = host_modal;
  g_serve_windows = nullptr;
  sm::forms_window_set(&kFormsWindow);
  s.on = true;
  desktop_strong_allow(true);
  debugger_set_refresh(debugger_refresh);
  g_session.input_terminal = true;
  g_session.echo = false;
  g_session.session = 1;
  g_screen_output = gui_output;
  g_screen_read = gui_read;
  g_screen_error = [] { gs().log.reset_after_error(); };
  g_screen_status = [](const std::u32string& text) {
    gs().log.set_message(text);
    status_add(text);
  };
  gui::g_box_opening = greet_end;
  // An event bound to an action of the session ("[Status]"), chosen or
  // given by ⎕NQ: done as the session's command when the session next
  // serves its window, as a menu's command chosen while APL runs is.
  gui::g_session_action = [](uint32_t, const std::u32string& name) {
    if (int command = action_to_command(name)) gs().queue.push_back(Event{gs().frame, 0, command, 0});
  };
  greet_start();
  paint_all();
  return true;
}

void gui_session_end() {
  GuiState& s = gs();
  if (!s.on) return;
  s.on = false;
  desktop_strong_allow(false);
  debugger_set_refresh(nullptr);
  running_serve(false);
  s.scr->desktop_hotkey(nullptr);
  if (s.tray) s.scr->tray(U"");
  s.tray = false;
  screen_hooks_clear();
  forms_close();
  sm::forms_window_set(nullptr);
  devtools::tools_detach();
  greet_end();
  gui::g_box_opening = nullptr;
  gui::g_session_action = nullptr;
  g_ws_used = nullptr;
  ws_set_progress(nullptr);
  // The layout for the next start.
  frame_rect_write(s.frame, "Session");
  tools_write();
  for (auto [number, frame] : s.frame_of) {
    window_rect_write(frame);
    s.scr->close(frame);
  }
  s.frame_of.clear();
  s.number_of.clear();
  s.frame_kind.clear();
  s.row_lines.clear();
  s.scr->close(s.frame);
  session_log_end(s.log, s.path);
}

bool gui_session_snapshot(int window, const std::string& file) {
  GuiState& s = gs();
  if (!s.on) return false;
  paint_all();
  int frame = s.frame;
  if (window) {
    auto it = s.frame_of.find(window);
    if (it == s.frame_of.end()) return false;
    frame = it->second;
  }
  return s.scr->snapshot(frame, file.c_str());
}

}  // namespace tv
