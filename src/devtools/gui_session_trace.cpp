// The GTK session as the editor's host: a frame opened and closed for each
// edit and trace window (trace windows as pages of the Debugger unless
// ClassicMode is set, value tips at the pointer), the keyboard given to a
// window, the windows served while a modal ⎕ED waits; and the APL threads
// of the trace frames (their Debugger tabs, the thread box of SingleTrace,
// the tracers an error opens).
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "devtools/stacktext.h"
#include "editor/tracer.h"
#include "engine/state.h"
#include "gui/popups.h"
#include "base/config.h"
#include "devtools/ide_channel.h"
#include "net/ide_message.h"
#include "devtools/gui_rects.h"
#include "devtools/gui_session_state.h"
#include "session/interrupt.h"
#include "sysfn/sysvars.h"
#include "threads/aplthreads.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/types.h"
#include "ws/util.h"

namespace tv::guisession {

// ---------------------------------------------------------------- the editor's host

bool host_add(int number) {
  GuiState& s = gs();
  if (!s.base.add_window(number)) return false;
  if (s.opening_print) return true;
  EditRecord* r = editor::edit_record(number);
  int kind = r && r->kind == 1 ? gui::FRAME_TRACE : gui::FRAME_EDIT;
  int x = 0, y = 0, w = 0, h = 0;
  window_rect_setting(kind == gui::FRAME_TRACE ? "TraceWindow" : "EditWindow", &x, &y, &w, &h);
  // EditorState 3: the windows are tabs of one editor frame.
  int tabbed = config_int("EditorState", 1) == 3 ? gui::FRAME_TABBED : 0;
  // Trace windows gather in the Debugger (not with ClassicMode).
  if (!tabbed && kind == gui::FRAME_TRACE && !s.opening_tip && !config_int("ClassicMode", 0)) tabbed = gui::FRAME_DEBUGGER;
  if (s.opening_tip && r) {
    // A value tip at the pointer, as many cells as the value needs (up to
    // 20 rows of 80), the last row the window's status line.
    tabbed = gui::FRAME_TIP;
    size_t widest = r->name.size() + 12;
    for (size_t i = 0; i < r->buf.line_count(); ++i) widest = std::max(widest, r->buf.line(i).size() + 1);
    x = s.want_x, y = s.want_y;
    w = static_cast<int>(std::min<size_t>(widest, 80));
    h = static_cast<int>(std::clamp<size_t>(r->buf.line_count(), 1, 19));
  }
  // StatusOnEdit: the frame has a status line.
  int bare = !s.opening_tip && !s.status_lines ? gui::FRAME_NO_STATUS : 0;
  int32_t tid = r ? r->tid : thread_current_tid();
  int frame = s.scr->open(kind | tabbed | bare, r ? frame_caption(number, tid) : U"", x, y, w, h);
  if (!frame) {
    s.base.close_window(number);
    return false;
  }
  if (!s.opening_tip) s.scr->set_menus(frame, s.editor_menus);
  // The column ruler (RulersOnEdit).
  if (!s.opening_tip && s.rulers) s.scr->set_ruler(frame, true);
  s.frame_of[number] = frame;
  s.number_of[frame] = number;
  s.frame_kind[frame] = kind | tabbed;
  s.frame_tid[frame] = tid;
  // A Debugger page goes under its thread's tab.
  if (tid && (tabbed & gui::FRAME_DEBUGGER)) s.scr->set_frame_thread(frame, tid);
  // Its tab is named at the Debugger's next refresh (the page may come
  // while a line typed ahead runs, after the prompt's refresh was asked).
  if (tabbed & gui::FRAME_DEBUGGER) debugger_request_refresh(kRefreshAll);
  return true;
}

void host_close(int number) {
  GuiState& s = gs();
  s.base.close_window(number);
  if (s.refactor_token && number == s.refactor.window) {
    // The Refactor as Method dialog goes with its window.
    s.scr->refactor_dialog_close(s.refactor_token);
    s.refactor_token = 0;
    s.refactor_answers.clear();
  }
  auto it = s.frame_of.find(number);
  if (it == s.frame_of.end()) return;
  // What the session kept of the frame for its paints.
  auto forget = [&s](int frame) {
    s.frame_kind.erase(frame);
    s.frame_tid.erase(frame);
    s.thread_boxes.erase(frame);
    s.row_lines.erase(frame);
    s.margins.erase(frame);
    s.status_row.erase(frame);
  };
  if (number == s.tip) {
    // A tip leaves the keyboard where it was.
    s.tip = 0;
    s.scr->close(it->second);
    forget(it->second);
    s.number_of.erase(it->second);
    s.frame_of.erase(it);
    return;
  }
  window_rect_write(it->second);
  forget(it->second);
  s.scr->close(it->second);
  s.number_of.erase(it->second);
  s.frame_of.erase(it);
  s.scr->present(s.frame_of.empty() ? s.frame : s.frame_of.rbegin()->second);
}

void host_focus(int number) {
  GuiState& s = gs();
  if (s.opening_tip || number == s.tip) return;  // a tip never takes the keyboard
  s.base.focus(number);
  auto it = s.frame_of.find(number);
  if (it != s.frame_of.end()) s.scr->present(it->second);
}

void host_beep() { gs().scr->beep(); }

void host_modal() {
  GuiState& s = gs();
  bool was = s.reading;
  s.reading = true;
  desktop_strong_allow(false);
  while (editor::edit_modal_count() > 0) {
    Event e;
    if (!next_event(&e)) {
      signals_reset();
      continue;
    }
    int number = window_of_frame(e.frame);
    if (number != kNoWindow) window_event(number, e);
  }
  s.reading = was;
  desktop_strong_allow(s.on);
  paint_all();
}

// Each trace frame shows the calls of its tracer's thread (SingleTrace's
// one tracer: the thread whose calls it moved to): its caption, thread box
// and Debugger tab say which.
void trace_frames_thread() {
  GuiState& s = gs();
  for (auto [frame, kind] : s.frame_kind) {
    EditRecord* r = (kind & 0xFF) == gui::FRAME_TRACE ? editor::edit_record(window_of_frame(frame)) : nullptr;
    if (r && s.frame_tid[frame] != r->tid) {
      s.frame_tid[frame] = r->tid;
      if (kind & gui::FRAME_DEBUGGER) s.scr->set_frame_thread(frame, r->tid);
    }
  }
}

// Whether the session may go to the thread for a trace frame: only to one
// suspended at its prompt; any other is refused with a message in the
// status line of the window (editor number) it was asked from, which
// takes the keyboard (kNoWindow: the window that has it).
bool thread_may_take_session(int32_t tid, int number = kNoWindow) {
  if (thread_suspended(tid)) return true;
  GuiState& s = gs();
  s.scr->beep();
  if (number != kNoWindow && s.frame_of.count(number)) s.base.focus(number);
  // (Short enough for the status line's first part.)
  s.base.message(U"Tid " + num32(static_cast<uint32_t>(tid)) + U": not suspended");
  return false;
}

// A thread chosen in a trace frame's thread box: a thread suspended at
// its prompt takes the session (as )TID does), the calls traced here
// wait for the tracer to come back; any other thread is refused with a
// message. True when the session goes to it.
bool thread_box_switch(const Event& e) {
  GuiState& s = gs();
  auto it = s.thread_boxes.find(e.frame);
  if (it == s.thread_boxes.end() || e.mods < 0 || static_cast<size_t>(e.mods) >= it->second.size()) return false;
  int32_t tid = it->second[static_cast<size_t>(e.mods)];
  if (tid == thread_current_tid() || !thread_may_take_session(tid)) return false;
  editor::trace_frames_park();
  if (thread_session_switch(tid) < 0) return false;
  s.trace_switched_thread = true;
  debugger_request_refresh(kRefreshAll);
  return true;
}

// A tab's text: the thread's number and its name, or "Tid" for a thread
// without one, in at most 32 characters.
std::u32string thread_describe(int32_t tid) {
  auto it = gs().thread_names.find(tid);
  std::u32string name = it == gs().thread_names.end() || it->second.empty() ? U"Tid" : it->second;
  return (num32(static_cast<uint32_t>(tid)) + U": " + name).substr(0, 32);
}

// The current thread's ⎕TNAME, kept for its tab (another thread's name
// cannot be read while it is parked).
void thread_name_note() {
  std::u32string name;
  if (Ref v = sysvar_get(SYSVAR_TNAME)) {
    LocalRoots r(1);
    r.set(0, v);
    if (pocket_kind(v) == KIND_SIMPLE && (kElementTypes[pocket_etype(v)].flags & ETF_CHAR)) name = pocket_chars(v);
  }
  gs().thread_names[thread_current_tid()] = name;
}

void debugger_refresh(int flags) {
  GuiState& s = gs();
  int32_t tid = thread_current_tid();
  if (ide::ide_connected()) ide::send_field(ide::ROW_FOCUS_THREAD, "tid", std::to_string(tid));
  thread_name_note();
  std::map<int, std::u32string> tabs;
  for (auto [frame, kind] : s.frame_kind)
    if (kind & gui::FRAME_DEBUGGER) tabs.emplace(s.frame_tid[frame], thread_describe(s.frame_tid[frame]));
  s.scr->debugger_tabs(tid, {tabs.begin(), tabs.end()});
  tools_refresh(flags);
}

void debugger_show_thread(int32_t tid, int front) {
  GuiState& s = gs();
  auto mine = [&s, tid](int frame) {
    auto k = s.frame_kind.find(frame);
    auto t = s.frame_tid.find(frame);
    return k != s.frame_kind.end() && (k->second & gui::FRAME_DEBUGGER) && t != s.frame_tid.end() && t->second == tid;
  };
  int frame = mine(front) ? front : 0;
  for (auto [f, kind] : s.frame_kind)
    if (!frame && mine(f)) frame = f;
  if (!frame) return;
  s.scr->present(frame);
  if (ide::ide_connected()) ide::send_field(ide::ROW_FOCUS_WINDOW, "win", std::to_string(window_of_frame(frame)));
}

void on_thread_tab(int frame, int tid) { gs().queue.push_back(Event{frame, 0, kThreadTab, tid}); }

// The Debugger's tab of a thread chosen: the thread takes the session (as
// )TID does), and at its prompt its trace window comes to the front and
// the SI Stack window shows its stack. Each thread's tracers stay with
// its calls meanwhile.
bool thread_tab_switch(const Event& e) {
  int32_t tid = e.mods;
  debugger_show_thread(tid, e.frame);
  if (tid == thread_current_tid() || !thread_may_take_session(tid, window_of_frame(e.frame))) return false;
  if (thread_session_switch(tid) < 0) return false;
  gs().base.message(U"");  // an earlier refusal's
  debugger_request_refresh(kRefreshAll);
  return true;
}

// A key or command of another thread's trace frame (its calls are not the
// ones the session reads for): the session goes to that thread, whose
// prompt serves the event.
WindowThread window_thread_switch(int number, const Event& e) {
  EditRecord* r = editor::edit_record(number);
  if (!r || r->kind != 1 || r->tid == thread_current_tid() || (!e.code && e.command <= 0)) return WT_HERE;
  if (!thread_may_take_session(r->tid, number) || thread_session_switch(r->tid) < 0) return WT_REFUSED;
  debugger_request_refresh(kRefreshAll);
  gs().queue.push_front(e);
  return WT_GONE;
}

// After an error under Trace_on_error: the suspended calls' tracers, up
// to Trace_level_warn of them.
void tracers_after_error() {
  if (!g_eng.error_reported) return;
  g_eng.error_reported = false;
  if (config_int("Trace_on_error", 0) == 0) return;
  int depth = editor::trace_windows_needed();
  auto box = [](const std::u32string& text, bool question) {
    return gui::show_message_box(text, U"Tarvok APL/V", question ? gui::MB_YESNO : gui::MB_OK,
                                 question ? gui::ID_NO : gui::ID_OK) == gui::ID_YES;
  };
  if (devtools::trace_stack_confirm(depth, std::clamp(config_int("Trace_level_warn", 16), 0, 255), box))
    editor::trace_windows_refresh();
}

}  // namespace tv::guisession
