// Output that may be written while the process is failing: from a fault
// handler, or after a system error with the workspace in any state. Every
// routine here is async-signal-safe: open, write, close and the directory
// and stat calls of the kernel, with its own formatting into static buffers;
// nothing allocates and nothing takes a lock.
#pragma once
#include <signal.h>

#include <cstddef>
#include <cstdint>

namespace tv::platform {

// A file written through one buffer. Only one is open at a time (the
// buffer is static): the aplcore, or the event-log file.
class CrashWriter {
 public:
  // Creates or truncates path (owner read and write, group read); with
  // append, appends to it (created when missing).
  bool open(const char* path, bool append = false);
  // Creates a new file beside target, named target and six random
  // characters (owner read and write only), its name into temp; for a file
  // that appears under target only once whole (crash_publish).
  bool open_beside(const char* target, char* temp, size_t cap);
  // Writes to an open descriptor (standard error) instead of a file.
  void attach(int fd);
  bool ok() const { return fd_ >= 0 && !failed_; }
  void bytes(const void* p, size_t n);
  // Words of the machine stack (little-endian, as they lie).
  void stack_words(const void* p, size_t words);
  void text(const char* s);
  // "!" name padded to 32, then the value: hexadecimal ("0x%08x"), decimal
  // ("%10d") or an address ("0x%016lx"); each ends the line.
  void hex(const char* name, uint64_t v);
  void dec(const char* name, int64_t v);
  void ptr(const char* name, uintptr_t v);
  void number(int64_t v);
  void hexnum(uint64_t v, int digits);
  // Copies a file (such as /proc/self/maps) line by line, each line after
  // the prefix.
  void file_lines(const char* path, const char* prefix);
  // A file's bytes with its NULs as blanks (/proc/self/cmdline).
  void file_words(const char* path);
  // Flushes; closes unless attached. Whether everything was written.
  bool close();

 private:
  void flush();
  int fd_ = -1;
  bool attached_ = false;
  bool failed_ = false;
};

// The current folder into out; false when it does not fit.
bool crash_cwd(char* out, size_t cap);
// Ends the process at once with code: nothing is flushed, no exit step runs.
[[noreturn]] void crash_exit(int code);

// The return addresses of the calling thread, at most max, through the
// unwinder the program is linked with (nothing is loaded on the way).
int crash_backtrace(void** out, int max);

// Follows a saved frame-pointer chain from fp, at most max return
// addresses; a fault on the way ends the walk (false).
bool crash_frame_walk(uintptr_t fp, void** out, int max, int* n);

// Runs fn(cp) with a fault guard: a fault inside it ends fn there (false).
bool crash_guarded(void (*fn)(void*), void* cp);

// The calling thread's stack, noted once at start-up by the thread that
// runs the interpreter: its high end (0 when not known), and whether the
// address lies within it. The aplcore copies the words from the faulting
// frame (or the writer's own) up to that end.
void crash_stack_note();
uintptr_t crash_stack_top();
bool crash_on_noted_stack(uintptr_t at);

// The registers of a fault's context, by name, x86-64 only; 0 entries
// elsewhere. Called for each: fn(name, value, cp).
void crash_registers(void* ucontext, void (*fn)(const char* name, uint64_t v, void* cp), void* cp);

// The numbered files of a folder: names of regular files made of prefix,
// decimal digits (at least one) and suffix. The count, the highest number
// found and the entry with the oldest modification time (its name into
// oldest, at most cap bytes with the terminator). Folder "" is the current
// folder. -1 when the folder cannot be read.
int crash_numbered_files(const char* folder, const char* prefix, const char* suffix, uint64_t* highest,
                         char* oldest, size_t cap);
bool crash_unlink(const char* folder, const char* name);
// Gives the written file temp the name target unless target exists (a link
// made only where there is none, so no other file is ever replaced and no
// link followed); temp goes either way. Whether target is the new file.
bool crash_publish(const char* temp, const char* target);

// The XOR of a file's 32-bit little-endian words (the last word zero-padded);
// 0 for an empty or unreadable file. Mapped, not read.
uint32_t file_xor_checksum(const char* path);

// Lines of the event log: to the system log (ident), or appended to file
// when it is given. priority: 1 information, 2 warning, 3 error.
void eventlog_write(const char* file, const char* ident, int priority, const char* text);

}  // namespace tv::platform
