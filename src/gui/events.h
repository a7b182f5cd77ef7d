// GUI events: bindings, the event queue, ⎕DQ, ⎕NQ, callbacks and timers.
//
// What an object does when one of its events happens is its binding for
// that event (the Event property, held in its entry as property 75): do
// nothing but the default (0), end the wait with the event (1), run a
// callback function (100; 104 is the same until APL threads exist), execute
// an expression (101), or refuse the default (¯1, kept as 103).
//
// Events come from the backend (Sink::on_native), from timers and from ⎕NQ.
// The backend's events and the ticks are fired only inside a wait of the
// event loop and its polls, never inside an engine step, and run no APL:
// firing appends a record to the queue (system word SW_GUI_QUEUE) when the
// binding wants one. ⎕DQ waits in the loop and dispatches the queue; a
// callback runs as an ordinary call of the engine above the ⎕DQ frame
// (record code 6; ⎕NQ's is 9) and the engine comes back through the
// operator dispatcher (g_event_callback_return) when it returns. At the
// prompt the loop's HOOK_PROMPT_EVENTS dispatches queued records, each
// callback in a nested run.
#pragma once
#include <cstdint>
#include <string>

#include "ws/guirecord.h"
#include "ws/ws.h"

namespace tv::gui {

// ---- bindings (bindings.cpp)

// A binding: its items in ws/guirecord.h (BindingItem).
constexpr uint32_t BF_BY_NAME = 0x80000000u;  // the event was named: messages name it
constexpr uint32_t BF_ON = 0x40000000u;       // named with "on": messages carry the reference
enum Action : int { A_NONE = 0, A_END = 1, A_CALL = 100, A_EXPR = 101, A_COMMAND = 102, A_REFUSE = 103, A_THREAD = 104 };

// Parse an Event property value (bindings staged in out_slot, nothing held).
void parse_event_value(int type, Ref value_slot, Ref out_slot);
// Whether a bracketed name ("[WSLoad]") is an action of the session: a
// binding to one is kept (action A_COMMAND) and the session does it when
// the event happens on one of its menu items; any other is a DOMAIN ERROR.
extern bool (*g_system_action)(const std::u32string& name);
// The bracketed name a binding of the event gives (empty: none).
std::u32string binding_command(uint32_t h, int event);
// An event dispatched to such a binding (chosen, or given by ⎕NQ): the
// session does the action for the object; a session that has no such
// action (a terminal's) does nothing.
extern void (*g_session_action)(uint32_t h, const std::u32string& name);
// Merge staged bindings into the object's.
void bindings_apply(uint32_t h, Ref staged_slot);
// The Event property's value (a new reference); event >= 0: that event's
// binding only (obj.onSelect).
Ref bindings_value(uint32_t h, int event = -1);
// A copy of h's bindings (0: none) whose callbacks named from inside the
// tree at path `from` name the same place inside `to` (a new reference).
// With `copy` (the namespace h's copy lives in), a binding made inside the
// tree `from` is made inside the copy's tree as well: its callback runs there.
Ref bindings_renamed(uint32_t h, const std::u32string& from, const std::u32string& to, Ref copy = 0);
// A full path inside the tree `from` (from itself, or from followed by a dot)
// as the same path inside `to`; any other text as it is.
std::u32string path_renamed(const std::u32string& path, const std::u32string& from, const std::u32string& to);
// The binding that applies to the event (exact number, else the all-events
// one): its index in the held list, or -1.
int binding_index(uint32_t h, int event);
// Item of the held binding (borrowed; 0 for none), and its words.
Ref binding_item(uint32_t h, int index, uint32_t item);
int binding_action(uint32_t h, int event);
uint32_t binding_flags(uint32_t h, int event);
bool has_bindings(uint32_t h);

// ---- the queue (queue.cpp)

enum RecordWord : uint32_t {
  R_EVENT = 0, R_OBJECT = 1, R_A0 = 2, R_FLAGS = 7, R_SEQ = 8, R_TOKEN = 9, R_WORDS = 10,
};
enum RecordItem : uint32_t { RI_WORDS = 0, RI_MESSAGE = 1, RI_EXTRA = 2, RI_ITEMS = 3 };
constexpr int32_t RF_MESSAGE = 1;   // the arguments are in the message
constexpr int32_t RF_DEFAULT = 8;   // default processing only (a Close nobody asked for)
constexpr int32_t RF_NQED = 16;     // made by ⎕NQ
constexpr int RF_ARGC_SHIFT = 8;    // bits 8-10: how many of the argument words were given

// The character of a KeyPress message's key item: a one-character item is
// that character; a key's name ("RC") or anything else has none (0).
int32_t key_item_char(Ref k);
// A new record (a new reference): the message is taken from msg_slot when
// given (0: none).
Ref record_make(int event, uint32_t h, const int32_t* args, int nargs, int32_t flags, uint32_t token, Ref msg_slot);
inline int32_t* record_words(Ref rec) { return reinterpret_cast<int32_t*>(wp(W(rec + 16, RI_WORDS) + 16)); }
// Append the record in the slot to the queue (one more reference).
void queue_append(Ref rec_slot);
// The oldest record, removed, into out_slot; false when none.
bool queue_take(Ref out_slot);
int queue_count();
// The oldest record (borrowed), or 0.
Ref queue_peek();
// Is a record of this event for this object waiting?
bool queue_holds(uint32_t h, int event);
// A waiting IndexChanged of the object takes the new arguments: true when
// there was one.
bool queue_update_index(uint32_t h, int32_t a1, int32_t a2);
// The object closes: its queued records go, and every queued DragDrop.
void queue_purge_object(uint32_t h);
// Drop the object's queued records of the event that the system raised (a
// stopped Timer's ticks); those ⎕NQ queued stay.
void queue_purge_ticks(uint32_t h, int event);
void queue_clear();

// The Event Viewer's hook: told of each event at the points it watches
// (EVENT_FIRED an object reported it, whatever its binding; EVENT_QUEUED a
// record was queued; EVENT_NQ ⎕NQ made it, both of those at once). The
// message is borrowed (0 when the arguments are the words); the hook reads
// and must not allocate in the workspace.
enum : int { EVENT_FIRED = 2, EVENT_QUEUED = 4, EVENT_NQ = 6 };
struct EventReport {
  uint32_t h = 0;
  int event = 0;
  const int32_t* args = nullptr;
  int nargs = 0;
  Ref message = 0;
  int32_t seq = 0;
  bool nqed = false;
  int point = 0;
};
extern void (*g_event_report)(const EventReport& r);
// The report of a record (its words and message).
void report_record(Ref rec, int point, bool nqed);

// ---- firing, dispatch and the waits (dq.cpp)

// Report an event of an object as a window system would: queued when its
// binding wants APL to hear of it. True when the window's own handling must
// wait (it is replayed by the default processing).
bool fire_native(uint32_t h, int event, const int32_t* args, int nargs, uint32_t token);
// Namespace syntax: obj.onSelect←value binds one event (as the Event
// property does, the message naming the object by reference); obj.Method
// is a function that runs the method as ⎕NQ mode 2 does.
void set_one_binding(uint32_t h, int event, Ref value_slot);
Ref method_value(uint32_t h, int event);
// A Timer object's tick (re)armed from what it holds; cancelled when it is
// closed, inactive or has Interval 0.
void timer_update(uint32_t h);
void timers_drop_all();
void events_install();

// ---- the queue served while ⎕SR waits for keys (dq.cpp)

// Whether the oldest queued record ends a wait (its binding's action is 1):
// 1; 0 when it is served and the wait goes on; -1 when none is queued.
int queue_next_ends_wait();
// The oldest record: a callback or expression runs as at the prompt (in a
// nested run above an event frame), the default processing follows; a
// record that ends a wait is dropped. False when none was queued.
bool serve_one_queued();

}  // namespace tv::gui
