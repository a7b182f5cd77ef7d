// Small utilities used all over the interpreter: tolerant comparison, the
// readers of the current system variables, integer-to-text, UTF-16 text to
// APL values, the architecture byte, signal set-up and the floating-point
// probe, and the single-buffer byte I/O of ⎕ARBIN and ⎕ARBOUT.
//
// The system-variable cells are items of three nested vectors held in system
// pointers 11, 12 and 13. Until those vectors exist (or where an item is
// missing) the readers answer the clear-workspace defaults. None allocates.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ws/types.h"
#include "ws/ws.h"

namespace tv {

// ---- sorted indexes ---------------------------------------------------------
// Binary search of a table through an index that sorts its rows: cmp(row)
// is negative when the key sorts before the row, 0 when the row matches.
// Returns the matching row, or -1.
template <class Cmp>
int index_search(const uint8_t* index, size_t n, Cmp cmp) {
  size_t lo = 0, hi = n;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = cmp(index[mid]);
    if (c == 0) return index[mid];
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return -1;
}

// ---- tolerant comparison ---------------------------------------------------
// Two numbers of one sign are equal when their difference is at most ct
// times the larger magnitude; different signs, and zero against non-zero,
// are never equal. The _z forms compare against an exact 0 in b by |a| < ct.
int tolerant_eq(double a, double b, double ct);
int tolerant_eq_z(double a, double b, double ct);
// Decimal128 values (4 words, as a pocket holds them). Not available until
// the decimal layer exists: NONCE ERROR.
int tolerant_eq_dec(const uint32_t* a, const uint32_t* b, const uint32_t* ct);
int tolerant_eq_dec_z(const uint32_t* a, const uint32_t* b, const uint32_t* ct);

// ---- system variables ------------------------------------------------------
// Cell positions: item of the vector in system pointer 11, 12 or 13.
constexpr uint32_t SV_PW = 0;                      // pointer 11
constexpr uint32_t SV_FR = 5, SV_DCT = 6;          // pointer 12
constexpr uint32_t SV_CT = 0, SV_DIV = 1, SV_IO = 2, SV_ML = 3, SV_PP = 4, SV_RTL = 6,
                   SV_WX = 7;                      // pointer 13
// ⎕DCT of a clear workspace, 1E¯28, as decimal128 words (low word first).
constexpr uint32_t DCT_DEFAULT[4] = {1, 0, 0, 0x22010000};

double quad_ct();
void quad_dct(uint32_t* out);
int32_t quad_fr_cell();
// Read by every scalar call: the usual cell, a 16-bit integer scalar, is read
// in place; anything else goes through the general reader.
inline int32_t quad_fr() {
  const Ref v = sysptr(SP_SYSVARS_B);
  if (is_pocket_ref(v) && (type_word(v) & 0xFF) == (KIND_NESTED | 1u << 4) && SV_FR < W(v, 3)) {
    const Ref s = W(v, 4 + SV_FR);
    if (is_pocket_ref(s) && (type_word(s) & 0xFFF) == (KIND_SIMPLE | ET_INT16 << 8)) return *at<int16_t>(s + 12);
  }
  return quad_fr_cell();
}
int32_t quad_pp();
int32_t quad_pw();
int32_t quad_ml();
int32_t quad_rtl();
int32_t quad_wx();
// 0 or 1; the cell is replaced by the shared scalar of the answer so that the
// next read is a comparison of references, made here in place.
int quad_io_cell();
inline int quad_io() {
  const Ref v = sysptr(SP_SYSVARS_C);
  if (is_pocket_ref(v) && (type_word(v) & 0xFF) == (KIND_NESTED | 1u << 4) && SV_IO < W(v, 3)) {
    const Ref s = W(v, 4 + SV_IO);
    if (s == sysw(SW_ONE)) return 1;
    if (s == sysw(SW_ZERO)) return 0;
  }
  return quad_io_cell();
}
int quad_div();

// ---- text and numbers ------------------------------------------------------
// Decimal text of v with a terminator (12 units suffice); returns the length.
size_t int_to_ucs4(uint32_t* buf, int32_t v);
size_t int_to_wide(char16_t* buf, int32_t v);
// Code points in NUL-terminated UTF-16 (a pair counts once).
size_t utf16_count(const char16_t* s);
// A wchar32 vector of the code points of n units of UTF-16 starting at unit
// start: of the text in the pocket held by slot when slot holds one (the
// units of its character data), else of s. Bit 1 of keep_fixed keeps the
// vector marked never-squeeze. The caller owns the returned reference.
Ref utf16_to_char32_vector(uint32_t keep_fixed, const char16_t* s, Ref slot, uint32_t start,
                           uint32_t n);
// n units of UTF-16 text into an APL value in slot. Mode 1 a character
// vector; 3 likewise, a scalar when it holds one character; 0 a vector of
// the lines split at CR LF; 2 those lines mixed into a matrix (padded with
// blanks); a mode above 3 does nothing. flags goes to
// utf16_to_char32_vector as keep_fixed. Returns 1.
int text_to_value(const char16_t* s, Ref slot, uint32_t n, uint32_t mode, uint32_t flags);
// The right argument (character scalar or vector; RANK ERROR above rank 1,
// DOMAIN ERROR for numbers) as a wchar32 vector one longer, ending in 0, in
// the result slot.
void arg_to_cstring();
// Append without writing beyond cap units, always terminated; the new length.
size_t wide_append_bounded(char16_t* dst, const char16_t* src, size_t cap);
// The setting name (through the one lookup: command line, environment,
// settings file, default) as a decimal integer in lo..hi, else def.
int64_t config_int_bounded(const char* name, int64_t def, int64_t lo, int64_t hi);
int bit_ffs(uint32_t v);
int popcount32(uint32_t v);

// ---- architecture ----------------------------------------------------------
// This interpreter's architecture byte.
constexpr uint8_t ARCH_BYTE_SELF = 0x94;
uint8_t arch_byte_map(uint8_t b);
// out[0] byte order differs, out[1] writer used 64-bit words, out[2..3] 0,
// out[4] bit 2 differs, out[5] a conversion is needed.
void arch_decode(uint8_t b, uint8_t out[6]);

// ---- errors and signals ----------------------------------------------------
[[noreturn]] void signal_errno();
[[noreturn]] void signal_enoent();

struct SignalPair {
  int sig;
  int active;  // set by signals_install: 1 when the signal was not ignored
  void (*handler)(int);
};
// table ends with a null handler; it is remembered for signals_reset.
void signals_install(SignalPair* table);
void signals_reset();
void sigfpe_jump(int sig);

// Interrupts. The signal handlers only set the interrupt words and wake the
// event loop (and the thread scheduler through the wake set here); the
// callback runs on the interpreter thread at its next poll, with 1 for a
// strong interrupt and 0 for a weak one: once for the first weak interrupt,
// once for strong ones since the last poll.
using InterruptCallback = int (*)(int strong);
void set_interrupt_callback(InterruptCallback cb);
InterruptCallback interrupt_callback();
void set_interrupt_wake(void (*wake)());
// Async-signal-safe.
void raise_weak_interrupt();
void raise_strong_interrupt();
// Signal 2 (the interrupt key) is weak, or strong while an interrupt
// waits; 4 and 15 are strong. Returns 1.
int interrupt_handler(int sig);
// The form that signals_install takes.
void interrupt_signal(int sig);
// Runs the callback when a handler asked for it; true when one had.
bool interrupt_callbacks_run();
using InterruptHook = void (*)(int v);
void set_interrupt_hook(InterruptHook h);
void interrupt_hook_call(int v);
// Sets the pending-interrupt flag that getspace and the engine poll.
void interrupt_note();
extern volatile int g_strong_interrupt;   // a strong interrupt waits
extern volatile int g_interrupt_hooked;   // set by interrupt_hook_call

// Floating-point probe: *state 2 pending, 1 confirmed, 0 or 3 failed.
constexpr int FPU_PENDING = 2, FPU_OK = 1, FPU_TRAPPED = 0, FPU_NOT_IEEE = 3;
void fpu_probe(int* state);
// The processor's floating-point exception flags, tested and cleared.
int fp_status_clear();
uint64_t elapsed_since(uint64_t t);

// ---- single-buffer byte I/O ------------------------------------------------
constexpr size_t IOBUF_BYTES = 4096;
int buffer_flush();
void buffer_flush_or_signal();
int buffer_discard();
long buffered_write(int fd, const void* src, size_t n);
long buffered_read(int fd, void* dst, size_t n);
void input_drain(int fd);
// Bytes delivered by buffered_read since start.
extern uint64_t g_io_delivered;

// The session's output line: 272 characters, the character beside it and
// two counters.
constexpr size_t OUTBUF_CHARS = 272;
extern uint32_t g_outbuf[OUTBUF_CHARS];
extern uint32_t g_outbuf_char;
extern uint32_t g_outbuf_count[2];
void outbuf_reset();

}  // namespace tv
