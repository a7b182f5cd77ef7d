// APL threads: green threads of the one interpreter thread.
//
// Every APL thread has its own engine registers (EngineRegs), its own SI,
// its own local-root chain and root stack, and (all but thread 0) a machine
// stack of its own (platform/fiber). Only the running thread's state is in
// the system block and g_eng. A switch happens where a thread waits
// (⎕TSYNC, ⎕TGET, :Hold, ⎕DL with other threads, the session's idle wait)
// and at the engine's poll points when its time slice is over
// (engine/slice.h): the thread moves its slots and words into a run barrier on its SI
// (engine_state_save), its SI top, namespace and ⎕THIS into its record, its
// local roots onto the parked chain and its localised names back (the
// swap of si_swap_locals), and continues the chosen thread, which takes
// its own back.
//
// Thread records (code 73, one per thread but thread 0's state when it
// runs) are chained from system word 86; the token pool's values hang from
// word 87. What holds no reference (state, waits, parent, the machine
// context) lives in the C++ table.
//
// Waits go through the event loop: with every thread waiting, the
// scheduler runs one loop round to the earliest deadline (a loop timer per
// timed wait); a thread made ready by another thread posts a record to the
// loop, so the session's idle wait lets it run. No wait spins.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ws/ws.h"

namespace tv {

constexpr uint32_t SW_THREADS = 86;  // thread records (nested vector; 0 in a free place)
constexpr uint32_t SW_TPOOL = 87;    // the token pool's values (nested vector)

// The running thread's number (0 for the first).
int32_t thread_current_tid();
// Numbers of all threads, in table order.
std::vector<int32_t> thread_tids();
// Threads besides thread 0 exist.
bool threads_others();

// What the session's Threads window shows of each thread, in number order:
// its number, state (the TState numbers of tstate.h), flags and the tokens
// ⎕TGET waits for.
struct ThreadRow {
  int32_t tid = 0;
  int state = 0;
  uint32_t flags = 0;
  std::vector<int32_t> treq;
};
std::vector<ThreadRow> thread_rows();
// The top of a thread's SI: the running thread's, or what a switched-out
// thread left (0 for a thread not started, or no such thread). A frame
// moves when anything allocates: ask again after that.
Ref thread_si_top(int32_t tid);
// The newest frame of a thread's SI as the thread sees it when it runs:
// the running thread's SI top; for a switched-out thread the frame below
// the run barrier its switch pushed. Walks from it stop at the floor
// (si_is_floor) as the running thread's do. 0 for no such thread or one
// not started.
Ref thread_frames_top(int32_t tid);
// )SI and )SINL: the SI of every thread (but those not started), threads of
// higher numbers first, each listed as si_list_write lists one.
void threads_si_write(void (*line_out)(const char32_t* text, uint32_t n), bool names);
// The state's word ("Session", "Runnable", ":Hold" ...).
std::u32string thread_state_text(int state);
// The tokens in the pool, oldest first.
std::vector<int32_t> token_pool_tokens();

// The step of the & operator: the derived function in curfn, its arguments
// in the slots; the new thread's number in the result slot.
int thread_spawn_step();

// Waits of the running thread. thread_delay: ⎕DL with other threads (false
// when there are none: the caller sleeps in the loop itself); seconds waited.
bool thread_delay(int64_t deadline_ns, double& waited);

// Runs job(ctx) on the running APL thread's worker OS thread; the thread
// waits through the scheduler meanwhile. An interrupt or the thread's end
// is taken once the job has ended (it may use the caller's frame). state:
// what the thread shows meanwhile (TS_WAIT_NA, or TS_NET_CALL and
// TS_NET_EVENT for the .NET calls parked there).
void thread_run_on_worker(void (*job)(void*), void* ctx, int state = 25);
// The errno the running APL thread's native calls see and leave: each
// thread keeps its own between calls.
int* thread_errno_cell();
// The running thread's worker ends (after a fault in its job); its next
// job starts a new one.
void thread_worker_retire();

// The session's thread (as )TID n and the development environment switch
// it): a thread whose function suspended on an error waits at its own
// prompt until the session is switched to it; the selection moves to it by
// itself when the selected thread waits for anything but input. Switching
// gives the previous thread's number, or -1 when no thread with that
// number waits at its prompt.
int32_t thread_session_switch(int32_t tid);
// The thread the session reads for (0 with no other threads); whether the
// running thread is it; whether thread tid waits at its prompt, suspended.
int32_t thread_session_tid();
bool thread_session_here();
bool thread_suspended(int32_t tid);
// Threads suspended at their prompts, other than the session's, resume
// their suspended functions (as → ⎕LC typed there).
void threads_restart_suspended();
// The debugger's pause: a paused thread is never chosen to run (its waits
// still end; it goes on once unpaused). Selecting a thread for the session
// unpauses it, and the selected thread is never paused. threads_unpause
// lets every thread run again.
void thread_pause(int32_t tid, bool on);
void threads_unpause();
// )RESET typed for a thread other than thread 0: the thread ends.
[[noreturn]] void thread_end_current();

// )HOLDS: "name:holder waiting…" for every held name.
std::vector<std::u32string> threads_holds_lines();

// Ends every thread but thread 0 (a workspace replaced, )CLEAR, )RESET).
void threads_end_others();

// The system functions and commands, the I-beams, the hooks.
void apl_threads_install();

}  // namespace tv
