// Triggers: functions run when a name they watch is assigned.
//
// A defined function watches the names its statement `:Implements Trigger
// a,b` lists (the statement does nothing when the function runs). Fixing it
// marks those names' symbols and its own (SYM_WATCHED) in its namespace;
// assigning a marked variable looks through the marked functions of the
// space for those whose lines list the name and queues a call of each. The
// marks are hints: a function fixed again without the statement, or
// erased, simply no longer matches.
//
// An assignment does not run a trigger at once: it queues a trigger call,
// and the engine runs the queue before it reads its next token, so that the
// assignment itself completes first. The queue is a chain of trigger-call
// records (code 155, five counted words: the function, the old value or 0,
// the new value, the namespace the trigger runs in, the watched name as a
// character vector) headed by system word SW_TRIGGERS, newest first, linked
// through word 3.
//
// While the queue runs, the SI holds a pending-call frame (the interrupted
// statement's registers), a space frame and a trigger frame (code 155, word
// 5 the action code the engine goes on with afterwards). Each record is
// unlinked before its function runs; an error in a trigger is an ordinary
// error above the trigger frame and leaves the rest of the queue in place.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ws/ws.h"

namespace tv {

constexpr uint32_t REC_TRIGGER = 155;
// The words of a waiting call's record after its header, all references.
constexpr uint32_t TRIGGER_RECORD_WORDS = 5;

// Queue a call of `fn` (a function value) for the assignment of `name` (a
// character vector) in namespace ns: old value `old` (0 when the name had
// none), new value `value`. Each gains a reference.
void trigger_queue(uint32_t fn, Ref name, uint32_t old, uint32_t value, Ref ns);
// Whether calls wait in the queue.
inline bool triggers_pending() { return sysw(SW_TRIGGERS) != 0; }
// A function just bound to its name (fn, a defined function in the current
// space): when it is a trigger, marks it and the names it watches.
void trigger_watch(Ref fn);
// The names a defined function's :Implements Trigger statements list (none
// for an operator or a function of more than one right-argument name). May
// allocate.
std::vector<std::u16string> trigger_targets(Ref fn);
// After an assignment of a marked variable (the symbol in sym_slot, its
// previous value or 0 in old_slot): queues a call of each function of the
// name's space that watches it. May allocate.
void trigger_assigned(Ref sym_slot, Ref old_slot);
// Set by layers that mark symbols watched for their own ends (a data-bound
// namespace's variables): told first of each such assignment. May allocate.
extern void (*g_watched_assigned)(Ref sym_slot);
// Runs the queue: called by the engine with `resume` the action code it
// goes on with once the queue is empty (returns `resume` at once when
// nothing waits), and by the operator dispatcher (`continuing`) when a
// trigger function has returned. Returns the engine's next action code.
int triggers_run(int resume, bool continuing);
// The argument a trigger function receives: a new namespace in the root
// shown as [TriggerArguments], holding Name, NewValue and, when the record
// has one, OldValue. A new reference.
Ref trigger_argument(Ref record);

}  // namespace tv
