// Async-signal-safe output for failing processes; the build checksum and the
// processor words. It calls the system directly, not through the table of
// platform/sys.h: it runs in crash handlers, where a failure a test asked of
// the table must not come.
#include "platform/crashio.h"

#include <unwind.h>
#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>


#include "platform/fault.h"

namespace tv::platform {

namespace {

// One buffer serves every CrashWriter object, so g_used belongs to whichever writer was opened or
// attached last. Opening or attaching another one sets it to 0, and bytes the earlier writer had
// not yet flushed are lost.
char g_buf[4096];
size_t g_used = 0;

size_t text_len(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// write may take only part of the bytes or be interrupted by a signal, so the loop goes on from
// where it stopped. A result of 0 counts as failure, since repeating it could loop for ever.
bool write_all(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Digits of v in base (10 or 16) into out, at least min digits; the count.
int digits(uint64_t v, unsigned base, int min, char* out) {
  // A 64-bit value needs at most 20 decimal or 16 hexadecimal digits, so 24 places hold any value,
  // and the padding stops there too. Digits come out lowest first and are reversed at the end: 255
  // in base 16 with min 8 gives "ff", is padded with six zeros and ends as "000000ff". The result
  // has no terminator.
  char tmp[24];
  int n = 0;
  // The body runs once even for 0, which gives the digit "0".
  do {
    tmp[n++] = "0123456789abcdef"[v % base];
    v /= base;
  } while (v);
  while (n < min && n < 24) tmp[n++] = '0';
  for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

}  // namespace

bool CrashWriter::open(const char* path, bool append) {
  // O_NOFOLLOW makes the open fail when the last part of path is a symbolic link.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
  fd_ = ::open(path, flags, 0640);
  attached_ = false;
  failed_ = fd_ < 0;
  g_used = 0;
  return fd_ >= 0;
}

bool CrashWriter::open_beside(const char* target, char* temp, size_t cap) {
  const size_t n = text_len(target);
  fd_ = -1;
  failed_ = true;
  attached_ = false;
  g_used = 0;
  // The suffix takes 8 bytes, seven characters and the terminator: a target of 7 characters needs
  // a cap of at least 15. An empty target or too small a cap returns with the writer failed, so
  // later output is dropped.
  if (n == 0 || n + 8 > cap) return false;
  std::memcpy(temp, target, n);
  std::memcpy(temp + n, ".XXXXXX", 8);
  fd_ = mkostemp(temp, O_CLOEXEC);  // 0600, made new
  failed_ = fd_ < 0;
  return fd_ >= 0;
}

bool crash_publish(const char* temp, const char* target) {
  // link fails when target exists, in one step with the check, so no other process can slip a file
  // in between. It needs both names on one file system, which open_beside ensures by extending the
  // target's own path.
  const bool made = ::link(temp, target) == 0;
  ::unlink(temp);
  return made;
}

void CrashWriter::attach(int fd) {
  fd_ = fd;
  attached_ = true;
  failed_ = false;
  g_used = 0;
}

void CrashWriter::flush() {
  // After a failed write failed_ stays set and the buffer is emptied all the same, so callers may
  // go on writing without checking each call; close reports the failure.
  if (g_used && fd_ >= 0 && !failed_ && !write_all(fd_, g_buf, g_used)) failed_ = true;
  g_used = 0;
}

void CrashWriter::bytes(const void* p, size_t n) {
  if (fd_ < 0 || failed_) return;
  // A block as large as the buffer goes straight out, but only after the flush, which keeps the
  // output in order. Smaller ones are never split: with 4000 bytes waiting, 200 more flush first
  // and then start at 0.
  if (n >= sizeof g_buf) {
    flush();
    if (!write_all(fd_, static_cast<const char*>(p), n)) failed_ = true;
    return;
  }
  if (g_used + n > sizeof g_buf) flush();
  std::memcpy(g_buf + g_used, p, n);
  g_used += n;
}

// The words of a machine stack, which the address sanitizer marks in part
// as not to be read: copied word by word without its checks (a library copy
// would be checked), through the buffer.
__attribute__((no_sanitize("address", "hwaddress"))) void CrashWriter::stack_words(const void* p, size_t words) {
  const volatile uint32_t* from = static_cast<const volatile uint32_t*>(p);
  for (size_t i = 0; i < words; ++i) {
    if (fd_ < 0 || failed_) return;
    if (g_used + 4 > sizeof g_buf) flush();
    uint32_t w = from[i];
    // The lowest byte goes first, so 0x11223344 is written as 44 33 22 11.
    for (int k = 0; k < 4; ++k) g_buf[g_used++] = static_cast<char>(w >> (8 * k));
  }
}

void CrashWriter::text(const char* s) { bytes(s, text_len(s)); }

void CrashWriter::number(int64_t v) {
  char d[24];
  if (v < 0) bytes("-", 1);
  // Subtracting in unsigned arithmetic keeps the lowest int64_t correct, whose negation would
  // overflow as a signed value.
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  bytes(d, static_cast<size_t>(digits(u, 10, 1, d)));
}

void CrashWriter::hexnum(uint64_t v, int min) {
  char d[24];
  bytes("0x", 2);
  bytes(d, static_cast<size_t>(digits(v, 16, min, d)));
}

namespace {
void item_name(CrashWriter& w, const char* name) {
  w.text("!");
  w.text(name);
  // A name longer than 32 characters is not cut; it only pushes the value to the right.
  for (size_t n = text_len(name); n < 32; ++n) w.bytes(" ", 1);
  w.bytes(" ", 1);
}
}  // namespace

void CrashWriter::hex(const char* name, uint64_t v) {
  item_name(*this, name);
  hexnum(v, 8);
  bytes("\n", 1);
}

void CrashWriter::dec(const char* name, int64_t v) {
  item_name(*this, name);
  char d[24];
  // The digits are made here just to learn the width, the sign included: -42 counts 3, so seven
  // blanks precede it. number then formats the value again.
  int n = digits(v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), 10, 1, d) + (v < 0);
  for (; n < 10; ++n) bytes(" ", 1);
  number(v);
  bytes("\n", 1);
}

void CrashWriter::ptr(const char* name, uintptr_t v) {
  item_name(*this, name);
  hexnum(v, 16);
  bytes("\n", 1);
}

void CrashWriter::file_lines(const char* path, const char* prefix) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char in[1024];
  // Kept across reads, so a line that spans two blocks gets the prefix once. If the file ends
  // without a newline one is added below; an empty file writes nothing.
  bool line_start = true;
  for (;;) {
    ssize_t r = ::read(fd, in, sizeof in);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    for (ssize_t i = 0; i < r; ++i) {
      if (line_start) text(prefix);
      bytes(in + i, 1);
      line_start = in[i] == '\n';
    }
  }
  if (!line_start) bytes("\n", 1);
  ::close(fd);
}

void CrashWriter::file_words(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char in[1024];
  for (;;) {
    ssize_t r = ::read(fd, in, sizeof in);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    for (ssize_t i = 0; i < r; ++i)
      if (!in[i]) in[i] = ' ';
    bytes(in, static_cast<size_t>(r));
  }
  ::close(fd);
}

bool crash_cwd(char* out, size_t cap) { return getcwd(out, cap) != nullptr; }

void crash_exit(int code) { _exit(code); }

bool CrashWriter::close() {
  // The buffer must go out before the descriptor is closed. There is no destructor to do it, so a
  // writer that is not closed loses its last bytes.
  flush();
  bool good = !failed_;
  if (fd_ >= 0 && !attached_ && ::close(fd_) != 0) good = false;
  fd_ = -1;
  return good;
}

namespace {
struct Frames {
  void** out;
  int max;
  int n;
};
_Unwind_Reason_Code frame_seen(struct _Unwind_Context* ctx, void* arg) {
  auto* f = static_cast<Frames*>(arg);
  // Any code other than _URC_NO_REASON ends the unwinding, so out is never written past max
  // entries.
  if (f->n >= f->max) return _URC_END_OF_STACK;
  f->out[f->n++] = reinterpret_cast<void*>(_Unwind_GetIP(ctx));
  return _URC_NO_REASON;
}
}  // namespace

int crash_backtrace(void** out, int max) {
  // The unwinder the program is linked with, called directly: nothing is
  // loaded at the first call (the C library's backtrace opens it then).
  Frames f{out, max, 0};
  _Unwind_Backtrace(frame_seen, &f);
  return f.n;
}

bool crash_frame_walk(uintptr_t from, void** out, int max, int* n) {
  *n = 0;
  // Locals changed after sigsetjmp have no defined value after the jump back unless they are
  // volatile; count must survive it, as it tells how many entries were stored before the fault.
  volatile uintptr_t fp = from;
  sigjmp_buf jb;
  // The guard in force before is kept and put back on both ways out, so guarded calls can be
  // nested.
  sigjmp_buf* before = fault_arm(nullptr);
  volatile bool whole = true;
  volatile int count = 0;
  // The second argument saves the signal mask, so a jump out of a fault handler also restores it;
  // otherwise the signal could stay blocked and a second fault could not be caught.
  if (sigsetjmp(jb, 1) == 0) {
    fault_arm(&jb);
    while (fp && count < max) {
      // With frame pointers kept, the word at fp is the caller's saved frame pointer and the one
      // after it the return address. Both are read before count grows, so a fault on either leaves
      // no half-made entry.
      const auto* frame = reinterpret_cast<const uintptr_t*>(static_cast<uintptr_t>(fp));
      uintptr_t next = frame[0];
      out[count] = reinterpret_cast<void*>(frame[1]);
      count = count + 1;
      // This also stops a damaged chain that points back at itself from looping.
      if (next <= fp) break;  // the chain grows towards higher addresses
      fp = next;
    }
  } else {
    whole = false;
  }
  fault_arm(before);
  *n = count;
  return whole;
}

bool crash_guarded(void (*fn)(void*), void* cp) {
  sigjmp_buf jb;
  sigjmp_buf* before = fault_arm(nullptr);
  volatile bool whole = true;
  if (sigsetjmp(jb, 1) == 0) {
    fault_arm(&jb);
    // A fault leaves fn by a jump, not by unwinding: its destructors do not run, so fn should hold
    // nothing that needs a normal exit.
    fn(cp);
  } else {
    whole = false;
  }
  fault_arm(before);
  return whole;
}

namespace {
uintptr_t g_stack_low = 0, g_stack_high = 0;
}  // namespace

void crash_stack_note() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr)) return;
  void* low = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &low, &size) == 0) {
    g_stack_low = reinterpret_cast<uintptr_t>(low);
    // The noted range is low up to but not including high. If either query fails both stay 0, and
    // crash_on_noted_stack then answers false for every address.
    g_stack_high = g_stack_low + size;
  }
  pthread_attr_destroy(&attr);
}

uintptr_t crash_stack_top() { return g_stack_high; }

bool crash_on_noted_stack(uintptr_t at) { return g_stack_high && at >= g_stack_low && at < g_stack_high; }

void crash_registers(void* ucontext, void (*fn)(const char*, uint64_t, void*), void* cp) {
#if defined(__x86_64__)
  if (!ucontext) return;
  const auto* uc = static_cast<const ucontext_t*>(ucontext);
  static const struct {
    const char* name;
    int reg;
  } kRegs[] = {{"Rax:", REG_RAX}, {"Rbx:", REG_RBX}, {"Rcx:", REG_RCX}, {"Rdx:", REG_RDX},
               {"Rsi:", REG_RSI}, {"Rdi:", REG_RDI}, {"Rbp:", REG_RBP}, {"Rsp:", REG_RSP},
               {"R8:", REG_R8},   {"R9:", REG_R9},   {"R10:", REG_R10}, {"R11:", REG_R11},
               {"R12:", REG_R12}, {"R13:", REG_R13}, {"R14:", REG_R14}, {"R15:", REG_R15},
               {"Rip:", REG_RIP}, {"EFlags:", REG_EFL}, {"Err:", REG_ERR}, {"Trapno:", REG_TRAPNO},
               {"Cr2:", REG_CR2}};
  for (const auto& r : kRegs) fn(r.name, static_cast<uint64_t>(uc->uc_mcontext.gregs[r.reg]), cp);
#else
  (void)ucontext;
  (void)fn;
  (void)cp;
#endif
}

namespace {

// The layout in which getdents64 returns entries. The name runs on past the struct to its
// terminator, so the step to the next entry is reclen, not sizeof.
struct Dirent64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// The number in name when it is prefix, digits, suffix; -1 otherwise.
int64_t numbered(const char* name, const char* prefix, const char* suffix) {
  size_t lp = text_len(prefix), ls = text_len(suffix), ln = text_len(name);
  // The length test comes first, so neither comparison leaves the name and at least one digit
  // remains. With prefix "a" and suffix ".z", "a07.z" gives 7, while "a.z" gives -1.
  if (ln < lp + ls + 1 || std::memcmp(name, prefix, lp) != 0 || std::memcmp(name + ln - ls, suffix, ls) != 0)
    return -1;
  uint64_t v = 0;
  for (size_t i = lp; i < ln - ls; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    // Tested before the multiplication, so v never gets beyond about 10^12 and cannot overflow;
    // longer numbers are treated as no match.
    if (v > 100000000000ull) return -1;
    v = v * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  return static_cast<int64_t>(v);
}

}  // namespace

int crash_numbered_files(const char* folder, const char* prefix, const char* suffix, uint64_t* highest,
                         char* oldest, size_t cap) {
  *highest = 0;
  if (cap) oldest[0] = 0;
  int dfd = ::open(folder[0] ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return -1;
  // Static, so the 8 KB are not taken from the stack; two calls must not run at the same time.
  alignas(8) static char entries[8192];
  int count = 0;
  int64_t oldest_s = 0, oldest_ns = 0;
  for (;;) {
    long n = syscall(SYS_getdents64, dfd, entries, sizeof entries);
    if (n <= 0) break;
    for (long pos = 0; pos < n;) {
      const auto* d = reinterpret_cast<const Dirent64*>(entries + pos);
      // Advanced before any continue below, which would otherwise examine the same entry for ever.
      pos += d->reclen;
      int64_t k = numbered(d->name, prefix, suffix);
      if (k < 0) continue;
      struct stat st {};
      // Links are not followed, so a symbolic link with a fitting name is not counted.
      if (fstatat(dfd, d->name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      ++count;
      if (static_cast<uint64_t>(k) > *highest) *highest = static_cast<uint64_t>(k);
      bool older = count == 1 || st.st_mtim.tv_sec < oldest_s ||
                   (st.st_mtim.tv_sec == oldest_s && st.st_mtim.tv_nsec < oldest_ns);
      size_t len = text_len(d->name);
      if (older && len < cap) {
        oldest_s = st.st_mtim.tv_sec;
        oldest_ns = st.st_mtim.tv_nsec;
        std::memcpy(oldest, d->name, len + 1);
      }
    }
  }
  ::close(dfd);
  return count;
}

bool crash_unlink(const char* folder, const char* name) {
  int dfd = ::open(folder[0] ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  // Flag 0 removes a file name only; a directory is refused.
  bool ok = unlinkat(dfd, name, 0) == 0;
  ::close(dfd);
  return ok;
}

uint32_t file_xor_checksum(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return 0;
  }
  size_t n = static_cast<size_t>(st.st_size);
  void* m = mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (m == MAP_FAILED) return 0;
  const auto* p = static_cast<const uint8_t*>(m);
  // Eight words at a time: the compiler keeps the lanes in vector registers.
  uint64_t acc[4] = {};
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    uint64_t w[4];
    std::memcpy(w, p + i, 32);
    for (int k = 0; k < 4; ++k) acc[k] ^= w[k];
  }
  // XOR does not depend on order, so the lanes can be folded together, and the upper half of the
  // result onto the lower, giving the same value as going word by word. A file of 70 bytes takes
  // two blocks of 32, then one word of 4 bytes, then the last 2 bytes padded with zeros.
  uint64_t a = acc[0] ^ acc[1] ^ acc[2] ^ acc[3];
  uint32_t x = static_cast<uint32_t>(a) ^ static_cast<uint32_t>(a >> 32);
  for (; i < n; i += 4) {
    uint8_t b[4] = {};
    std::memcpy(b, p + i, n - i < 4 ? n - i : 4);
    x ^= static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
  }
  munmap(m, n);
  return x;
}

void eventlog_write(const char* file, const char* ident, int priority, const char* text) {
  if (file && file[0]) {
    CrashWriter w;
    if (!w.open(file, true)) return;
    static const char* const kType[] = {"information", "warning", "error"};
    // A priority outside 1 to 3 is logged as information, here and in the system log below.
    w.text(kType[priority >= 1 && priority <= 3 ? priority - 1 : 0]);
    w.text(" ");
    w.text(ident);
    w.text(": ");
    w.text(text);
    w.text("\n");
    w.close();
    return;
  }
  static const int kLevel[] = {LOG_INFO, LOG_WARNING, LOG_ERR};
  openlog(ident, LOG_PID, LOG_USER);
  // The text is passed as an argument, not as the format, so a percent sign in it is logged as it
  // stands.
  syslog(kLevel[priority >= 1 && priority <= 3 ? priority - 1 : 0], "%s", text);
  closelog();
}

}  // namespace tv::platform
