// Signals, the floating-point environment and the process clock.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tv::platform {

using SignalFn = void (*)(int);

// Install fn for sig. Returns 1 when the previous disposition was anything
// but "ignore", 0 when it was "ignore", -1 when the signal cannot be caught.
// The handler stays installed after delivery, and the signal is not blocked
// while the handler runs, so a handler that long-jumps out leaves it live.
int signal_install(int sig, SignalFn fn);

// Floating-point exception flags (the processor's, as FE_* bits), tested and
// cleared in one step.
int fp_flags_take();
// Unmask the invalid and divide-by-zero traps (tests of the probe only) and
// mask them again.
void fp_traps_enable(bool on);

// Milliseconds of a monotonic process clock.
uint64_t clock_ms();
// Nanoseconds of the monotonic clock (0 when the system refuses it), and of
// the processor time of the calling thread and of the whole process.
int64_t monotonic_ns();
int64_t thread_cpu_ns();
int64_t process_cpu_ns();
// The calling thread's processor time in nanoseconds, read cheaply for
// per-line timing. The thread clock costs a system call, while the monotonic
// clock is read in user space: the thread clock is read at most once per
// 50 µs of the monotonic clock, and between those reads the monotonic clock
// carries it on. A stretch the thread spent descheduled inside one such span
// is first counted as its own and then given back at half speed. Readings
// never go backwards. 0 when the system refuses the thread clock.
int64_t thread_cpu_ns_quick();
// Sleep for up to ns nanoseconds on the monotonic clock; returns early when
// stop() turns true (it is asked at least every 20 ms and after a signal).
void sleep_ns(int64_t ns, bool (*stop)());
// The numeric user id of the process.
uint32_t user_id();

// Runs fn(arg) in a copy of this process (fork) and waits for it; the copy
// ends with fn's result (0 to 125) without running exit handlers. The
// child's exit code, or -1 when no copy could be made or it did not exit.
int run_in_child(int (*fn)(void*), void* arg);
// Ends the process at once, as SIGKILL does (crash tests).
[[noreturn]] void kill_self();

// ---- child processes ------------------------------------------------------------
// Every child is started without a shell of ours: argv[0] is the file run
// (a name without '/' is looked up along PATH by spawn_piped and
// spawn_detached). The child's descriptors are the interpreter's standard
// input and error and what the call names; every other descriptor the
// interpreter opened is close-on-exec. Failures return -1 with *err set.

// The words of a command line the system stored itself (a service's or a
// registered server's): blanks and tabs part them; double quotes keep
// blanks inside a word and are dropped.
std::vector<std::string> command_line_words(const std::string& line);

// The file a command name runs: a name holding '/' as given, else the
// first executable regular file of that name along PATH; "" when none.
std::string path_lookup(const std::string& name);

// Starts argv in a process group of its own with its standard output on a
// pipe; *out_fd is the pipe's read end (close-on-exec).
int spawn_piped(const std::vector<std::string>& argv, int* out_fd, int* err);

// Starts argv detached from the interpreter (a session of its own, a
// grandchild the interpreter never waits for), so it leaves no zombie.
// Its process id; an exec failure comes back as -1 with its errno.
int spawn_detached(const std::vector<std::string>& argv, int* err);

// Starts the program at path with argv, with descriptor fd of the
// interpreter as its descriptor child_fd and env_name=env_value added to
// its environment (replacing an entry of that name).
int spawn_with_channel(const std::string& path, const std::vector<std::string>& argv, int fd, int child_fd,
                       const char* env_name, const std::string& env_value, int* err);

// A descriptor that becomes readable when the process ends (-1 when the
// system has none), close-on-exec.
int process_exit_fd(int pid);
// Collects an ended child without waiting: its exit status, or -1 when it
// runs still (or is not a child of ours).
int process_reap(int pid);
// Collects the child when it has ended; otherwise the event loop collects
// it as soon as it ends. No zombie is left behind either way.
void process_reap_later(int pid);
// Children the event loop still waits to collect.
int processes_pending();
// Sends sig to the process group pid leads (to pid alone when that fails).
void process_group_signal(int pid, int sig);
// Sends sig to the process.
void process_signal(int pid, int sig);
// Whether the process exists.
bool process_alive(int pid);
// This process's id.
int process_id();

// Standard input, output and error read and write /dev/null from now on (a
// process that serves others over a channel and has no session).
void standard_streams_to_null();

// A connected pair of stream sockets, both close-on-exec; false on failure.
bool socket_pair(int fds[2]);

}  // namespace tv::platform
