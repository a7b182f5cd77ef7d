// The thread table inside the threads layer: records, states, the switch.
#pragma once
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "engine/state.h"
#include "platform/fiber.h"
#include "ws/ws.h"

namespace tv {

// Thread states (the numbers the debugger shows).
enum TState : int {
  TS_PENDING = 13,     // made, not started
  TS_READY = 15,       // may run
  TS_RUNNING = 16,     // the current thread
  TS_WAIT_SYNC = 19,   // ⎕TSYNC
  TS_WAIT_HOLD = 21,   // :Hold
  TS_WAIT_DELAY = 23,  // ⎕DL
  TS_WAIT_NA = 25,     // an asynchronous ⎕NA call runs on its worker
  TS_PROMPT = 17,      // thread 0 at the session (as 2500⌶ shows it)
  TS_AWAIT_REQUEST = 28,  // a serving thread between requests
  TS_WAIT_TGET = 29,   // ⎕TGET
  TS_WAIT_FUTURE = 84,  // reading a future not yet computed
  TS_NET_CALL = 81,    // a .NET method call runs on its worker
  TS_NET_EVENT = 82,   // a .NET event is raised on its worker
  TS_NET_ENUM = 86,    // a .NET collection is read on its worker
};

// Thread flags (as 2500⌶ shows them).
enum : uint32_t {
  TF_PAUSED = 0x1,                  // held by the debugger: never chosen to run
  TF_SELECTED = 0x10,               // the thread the session talks to
  TF_SERVE = 0x20,                  // its function's end parks it for the next request
  TF_NO_INTERRUPTS = 0x40,          // Ctrl-C waits until another thread runs
  TF_CHILDREN_NO_INTERRUPTS = 0x80, // threads it spawns start with TF_NO_INTERRUPTS
};

// Thread record words (references first).
enum : uint32_t {
  R_NEXT = 5,   // unused (0)
  R_SI,         // the SI while switched out
  R_FN,         // the function, its arguments (until the start)
  R_LEFT,
  R_RIGHT,
  R_NS,         // the space and ⎕THIS while switched out
  R_THIS,
  R_SYNC,       // ⎕TSYNC's result while it waits
  R_TGOT,       // what ⎕TGET took for it
  R_HOLDS,      // the names it holds: nested vector (or 0)
  R_WANTS,      // the names its pending :Hold asks for
  R_FUTURE,     // the future its result fills (or 0)
  R_REFS_END,
  R_TID = R_REFS_END,
  R_END,
};
constexpr uint32_t REC_THREAD = 73;

struct AplThread {
  int32_t tid = 0;
  int32_t parent = 0;
  uint32_t slot = 0;      // its record's place in the table (word 86)
  int32_t children = 0;   // threads whose parent it is
  int32_t unstarted = 0;  // of them, those not started yet
  int state = TS_PENDING;
  platform::Fiber* fiber = nullptr;
  Ref piece = 0;  // its root stack (0: the interpreter's own), taken when it is made
  EngineRegs regs{};
  Ref root_top = 0, root_end = 0;
  Ref loc_head = 0, loc_bottom = 0;
  bool woken = false, killed = false, timed_out = false, interrupted = false;
  uint64_t timer = 0;
  // ⎕TSYNC: the threads it waits for, the items filled so far.
  int sync_count = 0;
  std::vector<bool> sync_filled;
  // Threads waiting for this one: (TID, position in their result).
  std::vector<std::pair<int32_t, uint32_t>> sync_waiters;
  // ⎕TGET's request while it waits; done when ⎕TPUT served it.
  std::vector<int32_t> tget;
  bool tget_waiting = false, tget_done = false, tget_scalar = false;
  uint64_t hold_epoch = 0;
  uint32_t flags = 0;
  int saved_interrupts = 0;  // g_interrupts_enabled while TF_NO_INTERRUPTS holds
  // The request a serving thread runs (null between requests).
  struct OsRequest* request = nullptr;
  // Its worker OS thread for asynchronous native calls (made on first need).
  struct OsWorker* worker = nullptr;
  int na_errno = 0;  // errno of its native calls (thread 0 keeps it beside the table)
  // Its function suspended and reached the session's prompt (its error was
  // reported there); restart: it resumes its suspended function at its
  // next prompt without taking the session.
  bool prompted = false, restart = false;
  // Killed while its worker ran a job that uses its frame: it has left the
  // view (no number, no waiters) and unwinds once the job has ended.
  bool hidden = false;
  // What ends it while it waits for its worker's job to end.
  std::exception_ptr unwinding;
};

extern std::vector<AplThread*> g_threads;
extern AplThread* g_cur;
// Bumped where a held name may have been let go: waiting :Holds try again.
extern uint64_t g_hold_epoch;

// The thread of that number (null for none, and for a hidden one).
AplThread* thread_find(int32_t tid);
AplThread* thread_find_any(int32_t tid);
// The running thread, killed while its worker runs a job, leaves the view
// now: ⎕TKILL and ⎕TSYNC go on without it.
void thread_hide();
// As the interpreter leaves: the hidden threads (still waiting for a job)
// are kept where the leak check at the end finds them.
void threads_keep_waiting();
// The running thread waits, letting the others run, until it is woken;
// neither a kill nor an interrupt ends the wait.
void thread_wait_woken(int state);
Ref thread_rec(int32_t tid);
// Its record, 0 when the thread or its record is gone.
Ref thread_rec_or_0(int32_t tid);
// Makes thread 0's entry and record (once).
void threads_ensure();
// Makes t ready (a loop record wakes the session's idle wait).
void thread_wake(AplThread* t);
// The running thread waits in `state` until woken, killed or interrupted,
// or the deadline (ns of the loop's clock; loop::kNever). Others run
// meanwhile. A kill ends the thread from here; an interrupt is INTERRUPT.
void thread_block(int state, int64_t deadline);
// Drops every thread but the running one after the workspace was replaced.
void threads_abandon();
// Ends the threads marked killed (the caller is not among them).
void threads_reap(const std::vector<int32_t>& tids);
// A new thread record and table entry, pending, to run fn on the arguments
// (left may be 0); spawned by the running thread.
AplThread* thread_make(Ref fn, Ref left, Ref right);
// The function a simple name in ns denotes, as a nested run applies it
// (a new reference), or 0 when the name is no function there.
Ref thread_function_named(Ref ns, const std::u32string& name);
// Requests from other OS threads waiting to be served (on the interpreter
// thread; the scheduler and the idle wait call it).
void requests_service();
// Whether requests wait to be served (any thread).
bool requests_queued();
// A serving thread's round: runs its request and hands the result back;
// RUN_LEAVE when the run ended by )OFF or the thread's end, else 0.
int request_run(AplThread* t);
// A thread dropped without unwinding answers its request with INTERRUPT.
void request_abandon(AplThread* t);
// Ends a thread's worker once its job, if any, has ended.
void thread_worker_stop(AplThread* t);
// A worker whose job still runs is left to end alone (it frees itself then):
// true, and t has no worker now; false when it was idle (nothing done).
bool thread_worker_leave(AplThread* t);
// Runs when an interrupt reaches the threads while every one waits (the
// isolates pass it on to the requests they are running).
extern void (*g_thread_interrupt_hook)();
// The thread the session reads for (TF_SELECTED), null when none is.
AplThread* thread_selected();
// t becomes the session's thread (woken when it waits at its prompt).
void thread_select(AplThread* t);
// Interrupt handling follows the current thread's TF_NO_INTERRUPTS.
void thread_interrupts_enter(AplThread* t);
void thread_interrupts_leave(AplThread* t);

}  // namespace tv
