// Message boxes of the interpreter's own (not the MsgBox object): every one
// goes through show_message_box, which first decides whether anything may
// be shown at all. With pop-ups suppressed (TARVOK_NOPOPUPS a non-zero
// number, RunAsService set, or no display to show them on) the box's text
// goes to the session log and the caller's default answer comes back at
// once, so a process nobody watches never blocks on a question.
//
// dont_ask_message_box adds a "Don't show me this message again" check box
// and remembers the answer in the settings file as Confirmations\NAME; a
// remembered answer is given without asking; -1 (or none) means ask.
#pragma once
#include "base/config.h"
#include <string>
#include <vector>

namespace tv::gui {

// Answers, and the button sets of a box.
enum BoxAnswer : int { ID_OK = 1, ID_CANCEL = 2, ID_ABORT = 3, ID_RETRY = 4, ID_IGNORE = 5, ID_YES = 6, ID_NO = 7 };
enum BoxButtons : int { MB_OK = 0, MB_OKCANCEL = 1, MB_ABORTRETRYIGNORE = 2, MB_YESNOCANCEL = 3, MB_YESNO = 4, MB_RETRYCANCEL = 5 };

// The caption of button i (from 0) of a set, or null past its last.
const char32_t* box_caption(int set, int i);

bool popups_suppressed();
// Called before any box shows (the session's greeting window goes then).
extern void (*g_box_opening)();
using ::tv::settings_write;  // host/config.h
inline bool popups_allowed() { return !popups_suppressed(); }
// A box with a button set (BoxButtons); the answer, or default_answer when
// nothing may be shown or the box could not be.
int show_message_box(const std::u32string& text, const std::u32string& title, int buttons, int default_answer);
// The same, remembered under name (no name: a plain box, nothing stored).
int dont_ask_message_box(const std::u32string& text, const std::u32string& title, int buttons, int default_answer,
                         const std::string& name);

// After a load: the objects that could not be made again (a line each).
// The log (the session) has "Load failed to rebuild objects"; unless
// pop-ups are suppressed a report window lists the lines without waiting,
// else (or when none can be shown) the log has the lines as well.
void show_rebuild_errors(const std::vector<std::u32string>& lines);

// Tests: the box a window system would show, in place of the backend's
// (the button position pressed, 1 to 3; *checked for the check box).
extern int (*g_message_box_hook)(const std::u32string& text, const std::u32string& title, int buttons,
                                 bool* checked);

}  // namespace tv::gui
