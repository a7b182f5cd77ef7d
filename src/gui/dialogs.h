// The dialog objects MsgBox, FileBox and BrowseBox: no windows of their
// own but the system's standard dialogs, shown when ⎕DQ waits on them.
//
// ⎕DQ asks the backend to show the dialog (Backend::show_dialog) and goes
// on waiting in the event loop; the answer comes back as a native event
// (MsgBtn1-3, FileBoxOK, FileBoxCancel), which writes the choice into the
// object's properties and takes the object out of the wait. A backend that
// shows no dialogs (headless, or no display) is answered at once: a MsgBox
// by its Default button, a FileBox or BrowseBox by a cancel; the answer is
// written to the session log.
//
// A FileBox's Directory ends in "/"; a chosen name that is not UTF-8 is
// refused (FileBoxCancel and a warning), never passed on mangled.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gui/backend/backend.h"
#include "ws/ws.h"

namespace tv::gui {

bool is_dialog_type(int type);
// Parse Btns, Default (MsgBox) and Filters, Directory, File, Index
// (FileBox), StartIn, Target (BrowseBox) into out_slot; false for another code.
bool dialog_parse_prop(int type, int code, Ref value_slot, Ref out_slot);
// ⎕DQ on a dialog object: show it (or answer it at once).
void dialog_show(uint32_t h);
// Has the dialog been answered, its answer no longer waiting in the queue?
// ⎕DQ then stops waiting on it.
bool dialog_done(uint32_t h);
// An object closes: an answer its handle had goes (the next object given the
// handle, a Form say, is not an answered dialog).
void dialog_closed(uint32_t h);
// A native event for an object: when it is a dialog's answer, the choice
// goes into the object's properties and the object is marked answered.
void dialog_answer(const NativeEvent& e);
// For a backend: the answer of a file chooser from the chosen paths as the
// file system gives them (bytes): FileBoxOK carrying them, or FileBoxCancel
// with a warning on the session when one is not valid UTF-8 or not absolute.
NativeEvent filebox_answer(uint32_t object, const std::vector<std::string>& paths, int filter_index);
// The event a MsgBox raises for the button at a position (1 to 3).
constexpr int msgbox_event(int button) { return 60 + button; }
// The native window a dialog of object h belongs to: that of the outermost
// ancestor (h included) that has one; 0 for none.
uint32_t owner_window(uint32_t h);

}  // namespace tv::gui
