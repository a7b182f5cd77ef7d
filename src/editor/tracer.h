// Tracer windows: a read-only view of each suspended or pending function
// of the current execution, with its current line.
//
// A tracer is an EditRecord of kind 1. The frame it shows holds the
// window's number in its FF_TRACE_WINDOW word, so the frame is found again
// by walking the SI (frames move; the number stays). Keys step, move the
// frame's current line, cut the SI back, or turn the tracer into an edit
// window on the function.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tv::editor {

// Opens tracers for the frames of the current execution that have none
// (deepest first, so the most recent call's window opens last); returns
// their numbers in opening order.
std::vector<int> trace_windows_refresh();
// How many tracers trace_windows_refresh would open.
int trace_windows_needed();
// Closes the tracers whose frames are gone, each judged on the SI of its
// own thread (EditRecord::tid): another thread's tracers stay while the
// session is in this one.
void trace_close_stale();
// For a screen that shows the windows of the session's thread only (the
// terminal's, whose windows keep the keyboard while any is open): the
// tracers of other APL threads close, their calls to be traced again, so
// that tracers open on them once the session is back in their thread. Not
// under SingleTrace, whose one tracer follows the session itself.
void trace_windows_set_aside();
// The session leaves the current APL thread for another: the frames of
// this thread's SI that a tracer shows stay traced without it (the one
// tracer of SingleTrace comes back to them when the session does), so a
// tracer the other thread takes over is not theirs any more.
void trace_frames_park();
struct EditRecord;
// For the frames marked to be traced that have no tracer yet, opens one;
// closes those of frames gone; puts each tracer's caret on its frame's line
// and hands it to shown (when given). Returns the tracer of the most recent
// traced frame (0: none).
int tracers_refresh(void (*shown)(EditRecord&) = nullptr);
// The results of trace_key.
enum TraceResult : int { TRACE_HANDLED = 0, TRACE_RESUME = 1, TRACE_OPENED = 2 };
// A key to a tracer. A tracer of another thread than the running one only
// moves its caret (other keys beep and say whose it is): the session goes
// to its thread first.
// RM lets this thread's calls go on untraced and closes their tracers; MA
// does so for every thread.
int trace_key(int number, int32_t code);
// Sets a line's stop, trace and monitor marks (bits 0-2) in a tracer; they
// reach the running function at once. False when the tracer's function is
// gone (its frame left the SI) or the line is not the function's.
bool trace_set_line_marks(int number, int32_t line, uint32_t marks);
// Whether the tracer's call is still on the SI.
bool trace_has_call(int number);
// The call a window shows: a tracer's own, else the newest call of the
// function an edit window holds (by its name). CALL_NONE when there is
// none on the SI.
enum CallState : int { CALL_NONE = 0, CALL_PENDENT = 1, CALL_SUSPENDED = 2 };
int window_call_state(int number);
// Turns a tracer into an edit window on its function; false (with one of
// the "Can't Edit:" messages, or silently) when it cannot.
bool trace_to_edit(int number);
// Opening a name that the tracer of the most recent call shows turns that
// tracer into the edit window instead: true when the name was that tracer's
// (the conversion may still refuse, with its message).
bool trace_convert_named(const std::u32string& name);
// Closes every edit and trace window without fixing, and no frame is
// traced any more (I-beam 2023); the number closed.
int windows_close_all();
void tracer_install();

}  // namespace tv::editor
