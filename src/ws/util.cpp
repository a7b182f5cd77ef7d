/*
 * Compares numbers within a tolerance, reads settings out of nested vectors with fallback
 * defaults, turns UTF-16 text into array values, and handles interrupts and buffered byte I/O.
 * Code that allocates fetches its data pointers again afterwards, because an allocation can move
 * pockets. Interrupt handlers only set flag words and wake the waiting threads;
 * interrupt_callbacks_run later consumes those flags at a poll and runs the callback. Reads and
 * writes share one buffer with one descriptor and mode, so each transfer first passes through
 * io_switch, which settles what the previous use left behind.
 */
#include "ws/util.h"

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "base/config.h"
#include "base/syserror.h"
#include "platform/files.h"
#include "platform/eventloop.h"
#include "platform/process.h"
#include "ws/arena.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

// ---- tolerant comparison ---------------------------------------------------

int tolerant_eq(double a, double b, double ct) {
  // Exact equality is settled first, so two zeros or two equal infinities never reach the sign
  // tests.
  if (a == b) return 1;
  if (ct == 0) return 0;
  double x, y;
  if (a > 0 && b > 0) {
    x = a > b ? a : b;
    y = a > b ? b : a;
  } else if (a < 0 && b < 0) {
    // x takes the larger magnitude and y the smaller, both made positive: -3 and -5 give x = 5 and
    // y = 3.
    x = -(a < b ? a : b);
    y = -(a < b ? b : a);
  } else {
    // Opposite signs and zero against non-zero end here, and so does a NaN, which fails each
    // comparison above.
    return 0;
  }
  // With a = 4, b = 2 and ct = 0.5 the tolerance is 2 and the difference is 2, so they count as
  // equal: the bound itself is included.
  double tol = x * ct;
  // When x × ct underflows, compare relative to x instead.
  if (tol != 0) return tol >= x - y;
  return ct >= 1 - y / x;
}

int tolerant_eq_z(double a, double b, double ct) {
  if (b == 0) return std::fabs(a) < ct;
  return tolerant_eq(a, b, ct);
}

int tolerant_eq_dec(const uint32_t*, const uint32_t*, const uint32_t*) {
  TV_SIGNAL(EN_NONCE, 0, "util", 1);
}

int tolerant_eq_dec_z(const uint32_t*, const uint32_t*, const uint32_t*) {
  TV_SIGNAL(EN_NONCE, 0, "util", 2);
}

// ---- system variables ------------------------------------------------------

namespace {

// The word holding item `item` of the nested vector in system pointer k, or
// 0 when there is no such vector or item.
Ref sv_cell(uint32_t k, uint32_t item) {
  Ref v = sysptr(k);
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_NESTED || pocket_rank(v) != 1) return 0;
  // Word 3 of a rank 1 pocket is its length. A vector shorter than the item asked for makes the
  // caller use its default.
  if (item >= W(v, 3)) return 0;
  return pocket_data(v) + 4 * item;
}

// An empty value counts as missing here, so callers may read the first element without a further
// check.
Ref sv_value(uint32_t k, uint32_t item) {
  Ref c = sv_cell(k, item);
  if (!c) return 0;
  Ref s = W(c, 0);
  if (!is_pocket_ref(s) || pocket_kind(s) != KIND_SIMPLE || pocket_count(s) == 0) return 0;
  return s;
}

// Reads the first element only, so s must hold at least one, which sv_value guarantees. An element
// type outside the list gives def.
double scalar_as_double(Ref s, double def) {
  Ref d = pocket_data(s);
  switch (pocket_etype(s)) {
    case ET_BOOLEAN: return *at<uint8_t>(d) != 0;
    case ET_INT8: return *at<int8_t>(d);
    case ET_INT16: return *at<int16_t>(d);
    case ET_INT32: return *at<int32_t>(d);
    case ET_INT64: return static_cast<double>(*at<int64_t>(d));
    case ET_FLOAT64: return *at<double>(d);
    default: return def;
  }
}

int32_t sv_int(uint32_t k, uint32_t item, int32_t def) {
  Ref s = sv_value(k, item);
  // The detour through double loses nothing for 32-bit values, and a fractional setting is
  // truncated toward zero.
  return s ? static_cast<int32_t>(scalar_as_double(s, def)) : def;
}

// ⎕IO and ⎕DIV: 0 or 1. With `normalise` the cell is made the shared scalar
// of the answer (only when that lies in the cell's arena with
// `same_arena_only`).
int sv_bool(uint32_t item, int def, bool normalise, bool same_arena_only) {
  Ref c = sv_cell(SP_SYSVARS_C, item);
  if (!c) return def;
  Ref s = W(c, 0);
  // Comparing references with the shared scalars answers without touching the data, which is the
  // usual case once a cell has been normalised.
  if (s == shared_one()) return 1;
  if (s == shared_zero()) return 0;
  if (!is_pocket_ref(s) || pocket_kind(s) != KIND_SIMPLE) return def;
  Ref d = pocket_data(s);
  int v;
  switch (pocket_etype(s)) {
    case ET_BOOLEAN: case ET_INT8: v = *at<uint8_t>(d) != 0; break;
    case ET_INT16: v = *at<int16_t>(d) != 0; break;
    case ET_INT32: v = *at<int32_t>(d) != 0; break;
    default: v = 1; break;
  }
  Ref shared = v ? shared_one() : shared_zero();
  if (normalise && is_pocket_ref(shared) && (!same_arena_only || same_arena(shared, c))) {
    // The shared scalar gains its count before the cell lets go of its old value, and the cell is
    // overwritten last, so it does not end up holding a reference that was not counted.
    ++W(shared, 1);
    release_word(c);
    W(c, 0) = shared;
  }
  return v;
}

}  // namespace

double quad_ct() {
  Ref s = sv_value(SP_SYSVARS_C, SV_CT);
  return s ? scalar_as_double(s, 1e-14) : 1e-14;
}

// Writes four words to out in either case. A cell that holds something other than a decimal value
// is passed over for the default.
void quad_dct(uint32_t* out) {
  Ref s = sv_value(SP_SYSVARS_B, SV_DCT);
  if (s && pocket_etype(s) == ET_DECF_DPD) {
    std::memcpy(out, at<uint32_t>(pocket_data(s)), 16);
  } else {
    std::memcpy(out, DCT_DEFAULT, 16);
  }
}

int32_t quad_fr_cell() { return sv_int(SP_SYSVARS_B, SV_FR, 645); }
int32_t quad_pp() { return sv_int(SP_SYSVARS_C, SV_PP, 10); }
int32_t quad_pw() { return sv_int(SP_SYSVARS_A, SV_PW, 80); }
int32_t quad_ml() { return sv_int(SP_SYSVARS_C, SV_ML, 1); }
int32_t quad_rtl() { return sv_int(SP_SYSVARS_C, SV_RTL, 0); }
int32_t quad_wx() { return sv_int(SP_SYSVARS_C, SV_WX, 3); }
int quad_io_cell() { return sv_bool(SV_IO, 1, true, true); }
// Read by the scalar drivers for every division: it only reads (⎕DIV
// assignment stores the shared scalar already).
int quad_div() { return sv_bool(SV_DIV, 0, false, false); }

// ---- text and numbers ------------------------------------------------------

namespace {
template <class C>
size_t int_to_text(C* buf, int32_t v) {
  static const char kMin[] = "-2147483648";
  size_t n = 0;
  // The smallest value is copied from text because negating it below would overflow int32_t.
  if (v == INT32_MIN) {
    for (; kMin[n]; ++n) buf[n] = static_cast<C>(kMin[n]);
    buf[n] = 0;
    return n;
  }
  if (v < 0) {
    buf[n++] = '-';
    v = -v;
  }
  // p becomes the largest power of ten not above v. Comparing with v / 10 keeps p * 10 from
  // overflowing: for 2147483647 it stops at 1000000000.
  int32_t p = 1;
  while (p <= v / 10) p *= 10;
  // For 305, p runs 100, 10, 1 and writes 3, 0, 5. For 0, p starts and stays at 1, so a single 0
  // is written.
  for (; p; p /= 10) {
    buf[n++] = static_cast<C>('0' + v / p);
    v %= p;
  }
  buf[n] = 0;
  return n;
}
}  // namespace

size_t int_to_ucs4(uint32_t* buf, int32_t v) { return int_to_text(buf, v); }
size_t int_to_wide(char16_t* buf, int32_t v) { return int_to_text(buf, v); }

size_t utf16_count(const char16_t* s) {
  size_t n = 0;
  // The test of s[1] keeps a high surrogate at the very end from stepping over the terminator.
  for (; *s; ++s, ++n)
    if (*s >= 0xD800 && *s <= 0xDBFF && s[1]) ++s;
  return n;
}

namespace {
// Unit i of the character data of pocket p.
uint32_t unit_of(Ref p, uint32_t i) {
  Ref d = pocket_data(p);
  switch (pocket_etype(p)) {
    case ET_CHAR8: case ET_WCHAR8: return at<uint8_t>(d)[i];
    case ET_WCHAR16: return at<uint16_t>(d)[i];
    case ET_WCHAR32: return at<uint32_t>(d)[i];
    default: return 0;
  }
}
}  // namespace

Ref utf16_to_char32_vector(uint32_t keep_fixed, const char16_t* s, Ref slot, uint32_t start,
                           uint32_t n) {
  // The source is chosen once, before allocating. A range from a pocket is clamped to its length,
  // while a range from s is trusted to the caller, who must supply start + n units.
  bool from_pocket = slot && is_pocket_ref(slot_pocket(slot));
  if (from_pocket) {
    uint32_t have = pocket_count(slot_pocket(slot));
    if (start > have) start = have;
    if (n > have - start) n = have - start;
  }
  // Joining pairs can only shorten the text, so n elements are enough and the surplus is cut off
  // below.
  Ref v = vector_alloc_fixed(ET_WCHAR32, n);
  // The text is read only now: the allocation may have moved its pocket.
  uint32_t* out = at<uint32_t>(pocket_data(v));
  Ref src = from_pocket ? slot_pocket(slot) : 0;
  uint32_t m = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t c = src ? unit_of(src, start + i) : s[start + i];
    // A high surrogate is joined only when its partner also lies within the n units. A lone half
    // is stored unchanged as its own element.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
      uint32_t lo = src ? unit_of(src, start + i + 1) : s[start + i + 1];
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    out[m++] = c;
  }
  if (m < n) vector_shrink(v, m);
  if (!(keep_fixed & 2)) W(v, 2) &= ~POCKET_FIXED;
  return v;
}

namespace {
Ref char_vector(const char16_t* s, uint32_t start, uint32_t n, uint32_t flags) {
  Ref v = utf16_to_char32_vector(flags, s, 0, start, n);
  pocket_squeeze(v);
  return v;
}
}  // namespace

int text_to_value(const char16_t* s, Ref slot, uint32_t n, uint32_t mode, uint32_t flags) {
  if (mode > 3) return 1;
  if (mode == 1 || mode == 3) {
    Ref v = char_vector(s, 0, n, flags);
    // The length is tested after pairs are joined, so one character made of two units also becomes
    // a scalar.
    if (mode == 3 && W(v, 3) == 1) {
      uint32_t c = at<uint32_t>(pocket_data(v))[0];
      // Squeezing may have left narrower elements, in which case the 32-bit read above spans
      // several of them and is replaced here.
      if (pocket_etype(v) != ET_WCHAR32) c = unit_of(v, 0);
      // The character is already copied into c, so the vector can go before the scalar is
      // allocated.
      pocket_release(v);
      v = scalar_char32(c);
      pocket_squeeze(v);
    }
    slot_set(slot, v);
    return 1;
  }
  // Lines: starts and lengths, split at CR LF.
  std::vector<uint32_t> starts{0}, lens;
  // For AB, CR, LF, C (n = 5) the starts become 0 and 4 and the lengths 2 and 1. Writing the bound
  // as i + 1 < n avoids unsigned wrap-around when n is 0.
  for (uint32_t i = 0; i + 1 < n; ++i) {
    if (s[i] == u'\r' && s[i + 1] == u'\n') {
      lens.push_back(i - starts.back());
      starts.push_back(i + 2);
      ++i;
    }
  }
  // The last line has no separator of its own. Empty text therefore gives one empty line, and text
  // ending in CR LF gives an empty final line.
  lens.push_back(n - starts.back());
  auto lines = static_cast<uint32_t>(lens.size());
  // The result is held in a root while the lines are built, since each line allocates and may move
  // it.
  LocalRoots r(1);
  if (mode == 0) {
    r.set(0, pocket_alloc(ET_NESTED, 1, lines));
    for (uint32_t k = 0; k < lines; ++k) {
      Ref item = char_vector(s, starts[k], lens[k], flags);
      // The array's address is taken after the item has been allocated; a pointer kept across
      // iterations could be stale.
      at<uint32_t>(pocket_data(r.get(0)))[k] = item;
    }
  } else {
    // Width in characters: a surrogate pair is one.
    uint32_t width = 0;
    for (uint32_t k = 0; k < lines; ++k) {
      uint32_t w = 0;
      // This applies the same pairing rule as utf16_to_char32_vector. The two must agree, or a
      // line could come out longer than its row and lose characters.
      for (uint32_t i = 0; i < lens[k]; ++i, ++w) {
        char16_t c = s[starts[k] + i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < lens[k] && s[starts[k] + i + 1] >= 0xDC00 &&
            s[starts[k] + i + 1] <= 0xDFFF)
          ++i;
      }
      width = w > width ? w : width;
    }
    r.set(0, matrix_alloc(ET_WCHAR32, lines, width));
    // Code points of each line, padded with blanks to the widest line.
    for (uint32_t k = 0; k < lines; ++k) {
      Ref line = char_vector(s, starts[k], lens[k], 0);
      uint32_t got = W(line, 3);
      // Computed after the line is allocated, for the same reason as in the nested case. The
      // product is widened so that a large matrix does not overflow 32 bits.
      uint32_t* row = at<uint32_t>(pocket_data(r.get(0))) + static_cast<size_t>(k) * width;
      for (uint32_t j = 0; j < width; ++j) row[j] = j < got ? unit_of(line, j) : u' ';
      pocket_release(line);
    }
    // Squeezing waits until the rows are filled, because they are written as 32-bit elements.
    pocket_squeeze(r.get(0));
  }
  slot_set(slot, r.take(0));
  return 1;
}

void arg_to_cstring() {
  Ref p = slot_pocket(sys_slot(SLOT_RIGHT));
  if (pocket_rank(p) > 1) TV_SIGNAL(EN_RANK, 0, "util", 3);
  uint32_t n = pocket_count(p);
  // The type is checked only when there are elements, so an empty numeric argument passes and
  // yields a vector holding just the terminator.
  if (n && !(kElementTypes[pocket_etype(p)].flags & ETF_CHAR)) TV_SIGNAL(EN_DOMAIN, 0, "util", 4);
  Ref v = vector_alloc_fixed(ET_WCHAR32, n + 1);
  // The argument is fetched again from its slot because the allocation may have moved it.
  p = slot_pocket(sys_slot(SLOT_RIGHT));
  uint32_t* out = at<uint32_t>(pocket_data(v));
  for (uint32_t i = 0; i < n; ++i) out[i] = unit_of(p, i);
  out[n] = 0;
  slot_set(sys_slot(SLOT_RESULT), v);
}

// cap counts the terminator. With cap 6, abc in dst and wxyz in src, only w and x are appended and
// the result is 5.
size_t wide_append_bounded(char16_t* dst, const char16_t* src, size_t cap) {
  size_t n = 0;
  while (n < cap && dst[n]) ++n;
  if (cap == 0) return 0;
  if (n == cap) {  // not terminated within cap: terminate it
    dst[cap - 1] = 0;
    return cap - 1;
  }
  while (*src && n + 1 < cap) dst[n++] = *src++;
  dst[n] = 0;
  return n;
}

int64_t config_int_bounded(const char* name, int64_t def, int64_t lo, int64_t hi) {
  // The one lookup: the command line, the environment, the settings file,
  // the built-in defaults.
  const char* text = config_lookup(name);
  if (!text || !*text) return def;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char* end;
  long long v = std::strtoll(text, &end, 10);
  // Trailing characters, as in 12k, reject the whole text. A number outside lo..hi is replaced by
  // def rather than clamped, and def itself is not checked against the bounds.
  if (*end || errno || v < lo || v > hi) return def;
  return v;
}

// Positions count from 1, so 8 gives 4. Zero is handled apart because __builtin_ctz is undefined
// for it.
int bit_ffs(uint32_t v) { return v ? __builtin_ctz(v) + 1 : 0; }
int popcount32(uint32_t v) { return __builtin_popcount(v); }

// ---- architecture ----------------------------------------------------------

uint8_t arch_byte_map(uint8_t b) {
  static const uint8_t kOld[8] = {0x02, 0x12, 0x02, 0x12, 0x80, 0x90, 0x82, 0x92};
  return b >= 8 && b <= 15 ? kOld[b - 8] : b;
}

void arch_decode(uint8_t b, uint8_t out[6]) {
  if (b & 0x08) b = arch_byte_map(b);
  // A bit set in d marks a difference from this interpreter. For b = 0x82, d is 0x16, so out[0]
  // and out[1] are 0 while out[4] and out[5] are 1.
  uint8_t d = b ^ ARCH_BYTE_SELF;
  out[0] = (d >> 7) & 1;
  out[1] = (d >> 5) & 1;
  out[2] = out[3] = 0;
  out[4] = (d >> 2) & 1;
  // A difference in bit 2 alone is reported in out[4] but does not ask for a conversion.
  out[5] = out[0] || out[1] || (d & 2);
}

// ---- errors and signals ----------------------------------------------------

void signal_errno() {
  // Reads errno before another call can change it. The signalled number is errno plus 100, so a
  // missing file, errno 2, gives 102.
  int e = errno;
  signal_error_at(100 + e, 0, e, "util", 5);
}

void signal_enoent() {
  errno = 2;
  signal_errno();
}

namespace {
// Borrowed from the caller of signals_install, so the table must stay alive as long as
// signals_reset may run.
SignalPair* g_signal_table = nullptr;
// The callback's runs asked for by the handlers, taken at the next poll.
volatile sig_atomic_t g_weak_due = 0;
volatile sig_atomic_t g_strong_due = 0;
// Stops a poll made inside the callback from entering it again.
bool g_callback_running = false;
InterruptCallback g_interrupt_callback = nullptr;
// Runs inside signal handlers through interrupt_wake, so a function installed here must be
// async-signal-safe.
void (*g_interrupt_wake)() = nullptr;
InterruptHook g_interrupt_hook = nullptr;
sigjmp_buf g_fpe_jump;

// After the words are set: the wait of the interpreter thread ends, and so
// does the thread scheduler's.
void interrupt_wake() {
  loop::wake_from_signal();
  if (void (*w)() = g_interrupt_wake) w();
}
}  // namespace

volatile int g_strong_interrupt = 0;
volatile int g_interrupt_hooked = 0;

void signals_install(SignalPair* table) {
  for (SignalPair* p = table; p->handler; ++p)
    p->active = platform::signal_install(p->sig, p->handler) == 1;
  g_signal_table = table;
}

void signals_reset() {
  g_interrupt_pending = 0;
  g_strong_interrupt = 0;
  g_weak_due = 0;
  g_strong_due = 0;
  // The interrupt words are cleared even when no table was installed; only putting the handlers
  // back needs one.
  if (!g_signal_table) return;
  // Signals ignored when the process started stay ignored.
  for (SignalPair* p = g_signal_table; p->handler; ++p)
    if (p->active == 1) platform::signal_install(p->sig, p->handler);
}

void set_interrupt_callback(InterruptCallback cb) { g_interrupt_callback = cb; }
InterruptCallback interrupt_callback() { return g_interrupt_callback; }
void set_interrupt_wake(void (*wake)()) { g_interrupt_wake = wake; }

void raise_weak_interrupt() {
  // Read before the flag is set, so a further weak interrupt while one is pending does not ask for
  // a second callback.
  bool was_pending = g_interrupt_pending != 0;
  g_interrupt_pending = 1;
  if (!was_pending) g_weak_due = 1;
  interrupt_wake();
}

void raise_strong_interrupt() {
  g_strong_interrupt = 1;
  g_interrupt_pending = 1;
  // Set without looking at the pending flag, so a strong interrupt gets its callback even when a
  // weak one was already delivered but is still pending.
  g_strong_due = 1;
  interrupt_wake();
}

int interrupt_handler(int sig) {
  if (sig != 15) platform::signal_install(sig, interrupt_signal);
  // The interrupt key a second time while the first waits is strong.
  if (sig == 4 || sig == 15 || (sig == 2 && g_interrupt_pending))
    raise_strong_interrupt();
  else
    raise_weak_interrupt();
  return 1;
}

void interrupt_signal(int sig) {
  // A signal can arrive between a failed call and the reading of its errno, so the handler puts
  // the value back.
  int saved = errno;
  interrupt_handler(sig);
  errno = saved;
}

bool interrupt_callbacks_run() {
  if (!g_weak_due && !g_strong_due) return false;
  if (g_callback_running) return false;  // the callback's own poll
  // When both kinds are due, one call reports strong and the weak request is absorbed by it.
  bool strong = g_strong_due != 0;
  // Cleared before the callback runs, so an interrupt that arrives during it is kept for the next
  // poll.
  g_weak_due = 0;
  g_strong_due = 0;
  if (InterruptCallback cb = g_interrupt_callback) {
    g_callback_running = true;
    cb(strong ? 1 : 0);
    g_callback_running = false;
  }
  // True even when no callback is installed: the request has been consumed either way.
  return true;
}

void set_interrupt_hook(InterruptHook h) { g_interrupt_hook = h; }

void interrupt_hook_call(int v) {
  g_interrupt_hooked = 1;
  if (InterruptHook h = g_interrupt_hook) h(v);
}

void interrupt_note() { g_interrupt_pending = 1; }

void sigfpe_jump(int sig) {
  platform::signal_install(sig, sigfpe_jump);
  // Jumps instead of returning, since returning from a handler for a real arithmetic trap is
  // undefined. The buffer must have been filled by fpu_probe_once, whose frame must still be
  // active.
  siglongjmp(g_fpe_jump, 1);
}

namespace {
// One run of the probe under the jump buffer: a trap lands back here.
void fpu_probe_once(int* state) {
  // The second argument 1 saves the signal mask, so the jump out of the handler also unblocks
  // SIGFPE.
  if (sigsetjmp(g_fpe_jump, 1)) {
    *state = FPU_TRAPPED;
    syserror(270);
  }
  // volatile forces the division to happen at run time instead of being folded by the compiler.
  volatile double zero = 0.0;
  volatile double inf = 1.0 / zero;
  if (std::isfinite(inf)) {
    *state = FPU_NOT_IEEE;
    syserror(270);
  }
}
}  // namespace

void fpu_probe(int* state) {
  if (*state == FPU_PENDING) {
    platform::signal_install(SIGFPE, sigfpe_jump);
    fpu_probe_once(state);
    fpu_probe_once(state);
    *state = FPU_OK;
  }
  // Takes away the divide-by-zero flag the probe raised, so that later code does not see it as its
  // own. This happens on calls that skip the probe too.
  platform::fp_flags_take();
}

int fp_status_clear() { return platform::fp_flags_take(); }

// t must come from the same millisecond clock.
uint64_t elapsed_since(uint64_t t) { return platform::clock_ms() - t; }

// ---- single-buffer byte I/O ------------------------------------------------
//
// One buffer serves one descriptor in one direction at a time. Reading mode:
// bytes [start, end) were read ahead and not yet delivered. Writing mode:
// bytes [0, end) wait to be written.

namespace {
enum IoMode { IO_IDLE = 0, IO_READ = 1, IO_WRITE = 2 };
uint8_t g_iobuf[IOBUF_BYTES];
int g_io_fd = -1;
int g_io_mode = IO_IDLE;
size_t g_io_start = 0, g_io_end = 0;

// On Linux these are EINTR and EAGAIN.
bool retryable(int e) { return e == 4 || e == 11; }

void io_switch(int fd, int mode) {
  if (g_io_fd == fd && g_io_mode == mode) return;
  // Read-ahead that was never delivered is given back to the descriptor
  // (its offset moves back), so a write or another reader starts where the
  // caller stopped reading. A pipe cannot take it back: it is dropped.
  if (g_io_mode == IO_READ && g_io_start < g_io_end) {
    if (platform::os_tell(g_io_fd) >= 0)
      platform::os_seek_cur(g_io_fd, -static_cast<int64_t>(g_io_end - g_io_start));
    // Must be emptied before the flush, because buffer_flush treats undelivered read-ahead as a
    // system error.
    g_io_start = g_io_end = 0;
  }
  // Flushes while g_io_fd still names the old descriptor. If the flush signals, the switch does
  // not take place.
  buffer_flush_or_signal();
  g_io_fd = fd;
  g_io_mode = mode;
}
}  // namespace

uint64_t g_io_delivered = 0;

int buffer_flush() {
  if (g_io_mode == IO_READ && g_io_start < g_io_end) syserror(28);
  int rc = 0;
  if (g_io_mode == IO_WRITE && g_io_end > 0) {
    long w = platform::os_write(g_io_fd, g_iobuf, g_io_end);
    // Only one write is tried, and a partial one counts as failure.
    if (w != static_cast<long>(g_io_end)) {
      if (w >= 0) errno = 28;  // short write: no space
      rc = -1;
    }
  }
  // The buffer is emptied after a failed write as well, so a later flush does not send the same
  // bytes again.
  g_io_start = g_io_end = 0;
  return rc;
}

void buffer_flush_or_signal() {
  if (buffer_flush() < 0) signal_errno();
}

// Forgets the held bytes without writing them or moving the file offset, and tells whether there
// were some.
int buffer_discard() {
  bool held = g_io_mode == IO_READ ? g_io_start < g_io_end : g_io_end > 0;
  g_io_start = g_io_end = 0;
  return held;
}

long buffered_write(int fd, const void* src, size_t n) {
  io_switch(fd, IO_WRITE);
  // With 4000 bytes waiting, 200 more would make 4200, so the 4000 are written first and the 200
  // start a new buffer.
  if (g_io_end + n > IOBUF_BYTES && buffer_flush() < 0) return -1;
  // A block this large has just forced the flush above, so writing it directly keeps the byte
  // order. Exactly IOBUF_BYTES still goes through the buffer.
  if (n > IOBUF_BYTES) {
    const auto* p = static_cast<const uint8_t*>(src);
    size_t done = 0;
    while (done < n) {
      size_t piece = n - done < IOBUF_BYTES ? n - done : IOBUF_BYTES;
      long w = platform::os_write(fd, p + done, piece);
      if (w < 0) {
        if (retryable(errno)) continue;
        return -1;
      }
      done += static_cast<size_t>(w);
    }
    return static_cast<long>(n);
  }
  std::memcpy(g_iobuf + g_io_end, src, n);
  g_io_end += n;
  return static_cast<long>(n);
}

long buffered_read(int fd, void* dst, size_t n) {
  io_switch(fd, IO_READ);
  auto* out = static_cast<uint8_t*>(dst);
  // Earlier read-ahead is delivered first. If it does not satisfy the request it is used up, which
  // leaves the buffer free for the refill below.
  size_t got = g_io_end - g_io_start < n ? g_io_end - g_io_start : n;
  std::memcpy(out, g_iobuf + g_io_start, got);
  g_io_start += got;
  bool failed = false;
  // While at least a full buffer is still wanted, bytes go straight to the caller without an extra
  // copy.
  while (n - got >= IOBUF_BYTES && !failed) {
    // A waiting interrupt ends the read with whatever has arrived. The retry below comes back
    // through this test, so it cannot loop past an interrupt.
    if (g_interrupt_pending) break;
    long r = platform::os_read(fd, out + got, n - got);
    if (r < 0 && retryable(errno)) continue;
    if (r <= 0) {
      failed = r < 0;
      break;
    }
    got += static_cast<size_t>(r);
  }
  // Skipped after end of input in the loop above, since at least a full buffer is then still
  // missing.
  if (got < n && n - got < IOBUF_BYTES && !failed && !g_interrupt_pending) {
    size_t want = n - got;
    int64_t off = platform::os_tell(fd);
    size_t ask;
    if (off >= 0) {
      // Read ahead to the 1 KB boundary at or beyond what is wanted.
      uint64_t target = (static_cast<uint64_t>(off) + want + 1023) & ~uint64_t{1023};
      // At offset 1000 with 100 bytes wanted, the target is 2048 and 1048 bytes are asked for.
      ask = static_cast<size_t>(target - static_cast<uint64_t>(off));
    } else {
      long avail = platform::os_available(fd);
      // A descriptor without an offset is asked for what is already available, but at least for
      // what is wanted.
      ask = avail > 0 && static_cast<size_t>(avail) > want ? static_cast<size_t>(avail) : want;
    }
    // want is below IOBUF_BYTES here, so the cap cannot cut the request below it.
    if (ask > IOBUF_BYTES) ask = IOBUF_BYTES;
    long r;
    do r = platform::os_read(fd, g_iobuf, ask);
    while (r < 0 && retryable(errno) && !g_interrupt_pending);
    if (r > 0) {
      size_t take = static_cast<size_t>(r) < want ? static_cast<size_t>(r) : want;
      std::memcpy(out + got, g_iobuf, take);
      got += take;
      // What lies beyond take stays as read-ahead for the next call, or is given back by
      // io_switch.
      g_io_start = take;
      g_io_end = static_cast<size_t>(r);
    } else if (r < 0) {
      failed = true;
    }
  }
  g_io_delivered += got;
  // An error after some bytes were delivered returns those bytes; -1 is kept for a call that
  // delivered none.
  if (failed && got == 0) return -1;
  return static_cast<long>(got);
}

void input_drain(int fd) {
  uint8_t sink[IOBUF_BYTES];
  // Only reads what is reported as available, so it stops once the input is empty. The shared
  // buffer is left alone.
  for (long avail; (avail = platform::os_available(fd)) > 0;) {
    size_t ask = static_cast<size_t>(avail) < sizeof sink ? static_cast<size_t>(avail) : sizeof sink;
    if (platform::os_read(fd, sink, ask) <= 0) break;
  }
}

uint32_t g_outbuf[OUTBUF_CHARS];
uint32_t g_outbuf_char;
uint32_t g_outbuf_count[2];

void outbuf_reset() {
  for (uint32_t& c : g_outbuf) c = u' ';
  g_outbuf_char = 9015;  // ⌷
  g_outbuf_count[0] = g_outbuf_count[1] = 0;
}

}  // namespace tv
