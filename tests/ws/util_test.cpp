// Small utilities: tolerant equality, system-variable readers, text to
// values, the architecture byte, interrupts, the probe and the byte buffer.
#include "ws/util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <climits>
#include <csignal>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "support/ws_fixture.h"
#include "ws/constants.h"

namespace tv {
namespace {

using test::error_of;
using test::WsTest;

// Two numbers match when their difference is at most ct times the larger magnitude; numbers of
// opposite sign do not match even at ct 1.
TEST(TolerantEq, AtAndAroundTheBound) {
  struct Case {
    double a, b, ct;
    int eq;
  };
  // For 100 and 99 at 0.01 the bound is 1 and the difference is 1, so they match; 98.99 differs by
  // 1.01 and does not. Pairs are also given swapped and negated, since the result must not depend
  // on order or sign.
  const Case cases[] = {
      {1, 1 + 1e-14, 1e-13, 1},     {1, 1.001, 1e-13, 0},
      {-1, 1, 1, 0},                {0, 1e-300, 0.5, 0},
      {0, 0, 0, 1},                 {-0.0, 0.0, 1e-14, 1},
      {1, std::nextafter(1.0, 2), 0, 0},  // ct 0: exact
      {100, 99, 0.01, 1},           {99, 100, 0.01, 1},  // difference = ct × larger
      {100, 98.99, 0.01, 0},        {-100, -99, 0.01, 1},
      {-99, -100, 0.01, 1},         {-100, -98.99, 0.01, 0},
      {1e-320, 1.0000001e-320, 1e-5, 1},  // x × ct underflows: relative test
      {DBL_TRUE_MIN, 2 * DBL_TRUE_MIN, 0.2, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.eq, tolerant_eq(c.a, c.b, c.ct)) << c.a << " " << c.b << " " << c.ct;
  // Against zero a relative bound below 1 accepts nothing but zero itself, so this variant
  // compares the magnitude of a with ct directly when b is 0.
  EXPECT_EQ(1, tolerant_eq_z(1e-15, 0, 1e-14));
  EXPECT_EQ(1, tolerant_eq_z(-1e-15, 0, 1e-14));
  EXPECT_EQ(0, tolerant_eq_z(1e-14, 0, 1e-14));  // strictly below ct
  EXPECT_EQ(0, tolerant_eq_z(0, 1e-15, 1e-14));  // only b = 0 is special
}

TEST(IntToText, Extremes) {
  // Twelve elements hold the longest result, the 11 characters of INT32_MIN, and its terminating
  // zero. The returned count leaves the terminator out.
  char16_t w[12];
  uint32_t u[12];
  EXPECT_EQ(11u, int_to_wide(w, INT32_MIN));
  EXPECT_EQ(std::u16string(u"-2147483648"), w);
  EXPECT_EQ(10u, int_to_wide(w, INT32_MAX));
  EXPECT_EQ(std::u16string(u"2147483647"), w);
  EXPECT_EQ(1u, int_to_wide(w, 0));
  EXPECT_EQ(std::u16string(u"0"), w);
  EXPECT_EQ(3u, int_to_ucs4(u, -10));
  EXPECT_EQ((std::u32string{'-', '1', '0'}), std::u32string(u, u + 3));
  EXPECT_EQ(0u, u[3]);
  EXPECT_EQ(2u, int_to_ucs4(u, 10));
}

TEST(SmallHelpers, CountsBitsAndBoundedAppend) {
  EXPECT_EQ(3u, utf16_count(u"a\U0001F600b"));
  // Bit positions count from 1 at the lowest bit, which leaves 0 free to mean that no bit is set.
  EXPECT_EQ(0, bit_ffs(0));
  EXPECT_EQ(1, bit_ffs(1));
  EXPECT_EQ(32, bit_ffs(0x80000000u));
  EXPECT_EQ(32, popcount32(~0u));
  char16_t b[6] = u"ab";
  // The capacity of 6 includes the terminator, so "ab" has room for three more characters. The
  // result is the new length, and a full buffer is left as it was.
  EXPECT_EQ(5u, wide_append_bounded(b, u"cdefgh", 6));
  EXPECT_EQ(std::u16string(u"abcde"), b);
  EXPECT_EQ(5u, wide_append_bounded(b, u"x", 6));
  setenv("TV_UTIL_TEST_INT", "42", 1);
  EXPECT_EQ(42, config_int_bounded("TV_UTIL_TEST_INT", 7, 0, 100));
  // A value outside the range gives the default 7; it is not clamped to 41. Trailing text after
  // the digits, as in "4x", gives the default as well.
  EXPECT_EQ(7, config_int_bounded("TV_UTIL_TEST_INT", 7, 0, 41));
  setenv("TV_UTIL_TEST_INT", "4x", 1);
  EXPECT_EQ(7, config_int_bounded("TV_UTIL_TEST_INT", 7, 0, 100));
}

TEST(ArchDecode, Table) {
  struct Case {
    uint8_t b;
    uint8_t out[6];
  };
  const Case cases[] = {
      {0x94, {0, 0, 0, 0, 0, 0}}, {0x14, {1, 0, 0, 0, 0, 1}}, {0xB4, {0, 1, 0, 0, 0, 1}},
      {0x90, {0, 0, 0, 0, 1, 0}}, {0x96, {0, 0, 0, 0, 0, 1}},
      {13, {0, 0, 0, 0, 1, 0}},   // old-style 13 is 0x90
      {8, {1, 0, 0, 0, 1, 1}},    // old-style 8 is 0x02
  };
  for (const Case& c : cases) {
    uint8_t out[6];
    arch_decode(c.b, out);
    // Strings built from iterator ranges compare all six bytes, zeros included. The cast prints
    // the input as a number instead of a character.
    EXPECT_EQ(std::string(c.out, c.out + 6), std::string(out, out + 6)) << int(c.b);
  }
  // Small old-style numbers are translated first, while a byte already in the new form passes
  // through unchanged.
  EXPECT_EQ(0x92, arch_byte_map(15));
  EXPECT_EQ(0x94, arch_byte_map(0x94));
}

class UtilWs : public WsTest {};

TEST_F(UtilWs, ReadersAnswerDefaultsWithoutCells) {
  EXPECT_EQ(1, quad_io());
  EXPECT_EQ(1e-14, quad_ct());
  EXPECT_EQ(10, quad_pp());
  EXPECT_EQ(80, quad_pw());
  EXPECT_EQ(1, quad_ml());
  EXPECT_EQ(0, quad_div());
  EXPECT_EQ(0, quad_rtl());
  EXPECT_EQ(3, quad_wx());
  EXPECT_EQ(645, quad_fr());
  uint32_t d[4];
  quad_dct(d);
  EXPECT_EQ(0x22010000u, d[3]);
  EXPECT_EQ(1u, d[0]);
}

// ⎕IO's cell is made the shared scalar when read; ⎕DIV, read by the scalar
// drivers at every division, is only read.
TEST_F(UtilWs, IoCellBecomesSharedScalarDivCellIsOnlyRead) {
  Ref v = pocket_alloc(ET_NESTED, 1, 8);
  sysptr(SP_SYSVARS_C) = v;
  Ref io = scalar_int32(0);  // a private 0, not the shared one
  // The vector is reached through its system pointer each time, because the allocation of a cell's
  // value may have moved it.
  W(pocket_data(sysptr(SP_SYSVARS_C)), SV_IO) = io;
  Ref div = pocket_alloc(ET_BOOLEAN, 0, 1);
  *at<uint8_t>(pocket_data(div)) = 0x80;
  W(pocket_data(sysptr(SP_SYSVARS_C)), SV_DIV) = div;
  W(pocket_data(sysptr(SP_SYSVARS_C)), SV_PP) = scalar_int32(17);
  W(pocket_data(sysptr(SP_SYSVARS_C)), SV_CT) = scalar_float(0.5);
  // Taken before the first read, so the later check shows that replacing the private 0 added
  // exactly one reference to the shared one.
  uint32_t zero_refs = ref_count(shared_zero());
  EXPECT_EQ(0, quad_io());
  EXPECT_EQ(shared_zero(), W(pocket_data(sysptr(SP_SYSVARS_C)), SV_IO));
  EXPECT_EQ(zero_refs + 1, ref_count(shared_zero()));
  EXPECT_EQ(0, quad_io());
  EXPECT_EQ(1, quad_div());
  EXPECT_EQ(div, W(pocket_data(sysptr(SP_SYSVARS_C)), SV_DIV));
  EXPECT_EQ(1u, ref_count(div));
  EXPECT_EQ(17, quad_pp());
  EXPECT_EQ(0.5, quad_ct());
  EXPECT_EQ(1, quad_ml());  // an empty cell keeps the default
  Ref cur = sysptr(SP_SYSVARS_C);
  // The system pointer is cleared before the release, so nothing still refers to the vector when
  // it and its cells are freed.
  sysptr(SP_SYSVARS_C) = 0;
  pocket_release(cur);
}

std::u32string chars_of(Ref p) {
  // The spare element gives even an empty pocket a buffer to pass; the returned count, not the
  // buffer size, sets the length of the string.
  std::vector<uint32_t> b(pocket_count(p) + 1);
  uint32_t n = charvec_to_ucs4(p, b.data(), static_cast<uint32_t>(b.size()));
  return std::u32string(b.begin(), b.begin() + n);
}

TEST_F(UtilWs, TextToValueModes) {
  Ref slot = sys_slot(SLOT_RESULT);
  const char16_t* t = u"ab\r\nc\U0001F600";
  // The length 7 counts UTF-16 units: a, b, CR, LF, c and the two halves of a pair. CR and LF
  // together make one break, so mode 0 gives a nested vector of two lines.
  text_to_value(t, slot, 7, 0, 0);
  Ref v = slot_pocket(slot);
  ASSERT_EQ(KIND_NESTED, pocket_kind(v));
  ASSERT_EQ(2u, pocket_count(v));
  EXPECT_EQ(U"ab", chars_of(W(pocket_data(v), 0)));
  EXPECT_EQ(U"c\U0001F600", chars_of(W(pocket_data(slot_pocket(slot)), 1)));
  // Mode 2 makes a matrix with one row for each line. Both lines have two characters once the pair
  // is joined, so the shape is 2 2, held in words 3 and 4.
  text_to_value(t, slot, 7, 2, 0);
  v = slot_pocket(slot);
  ASSERT_EQ(2u, pocket_rank(v));
  EXPECT_EQ(2u, W(v, 3));
  EXPECT_EQ(2u, W(v, 4));
  EXPECT_EQ(U"abc\U0001F600", chars_of(v));
  text_to_value(u"x", slot, 1, 3, 0);
  EXPECT_EQ(0u, pocket_rank(slot_pocket(slot)));
  text_to_value(u"x", slot, 1, 1, 0);
  EXPECT_EQ(1u, pocket_rank(slot_pocket(slot)));
  Ref before = slot_pocket(slot);
  // Mode 4 leaves the slot's pocket in place, unlike modes 1 and 3, which replace it with a vector
  // and a scalar.
  text_to_value(u"x", slot, 1, 4, 0);
  EXPECT_EQ(before, slot_pocket(slot));
  slot_release(slot);
}

TEST_F(UtilWs, Char32VectorFromSlotText) {
  slot_set(sys_slot(SLOT_WORK0), charvec_from_utf16(u"xa\U0001F600b"));
  // With no text pointer the units come from the slot: three units from offset 1, skipping the x.
  // The first argument 2 marks the result fixed, and 0 below does not.
  Ref v = utf16_to_char32_vector(2, nullptr, sys_slot(SLOT_WORK0), 1, 3);
  EXPECT_EQ(2u, pocket_count(v));  // a pair gives one character
  EXPECT_TRUE(type_word(v) & POCKET_FIXED);
  EXPECT_EQ(U"a\U0001F600", chars_of(v));
  pocket_release(v);
  v = utf16_to_char32_vector(0, u"q", 0, 0, 1);
  EXPECT_FALSE(type_word(v) & POCKET_FIXED);
  pocket_release(v);
  slot_release(sys_slot(SLOT_WORK0));
}

TEST_F(UtilWs, ArgToCstring) {
  slot_set(sys_slot(SLOT_RIGHT), charvec_from_utf16(u"ab"));
  arg_to_cstring();
  Ref r = slot_pocket(sys_slot(SLOT_RESULT));
  // The third element is the terminating zero, stored as a 32-bit character and included in the
  // count.
  EXPECT_EQ(3u, pocket_count(r));
  EXPECT_EQ(0u, at<uint32_t>(pocket_data(r))[2]);
  slot_set(sys_slot(SLOT_RIGHT), matrix_alloc(ET_WCHAR8, 1, 1));
  EXPECT_EQ(EN_RANK, error_of([] { arg_to_cstring(); }));
  slot_set(sys_slot(SLOT_RIGHT), scalar_int32(70000));
  EXPECT_EQ(EN_DOMAIN, error_of([] { arg_to_cstring(); }));
  slot_release(sys_slot(SLOT_RIGHT));
  slot_release(sys_slot(SLOT_RESULT));
}

TEST(ErrnoSignals, EventIsHundredPlusErrno) {
  EXPECT_EQ(102, error_of([] { signal_enoent(); }));
  errno = 13;
  EXPECT_EQ(113, error_of([] { signal_errno(); }));
}

// Each test gets a 3000-byte file whose byte at offset n is 'A' + n % 26, so expected text follows
// from the position. With the trapped flag set, a system error arrives as a SysErrorTrap that a
// test can catch.
class ByteIo : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/tvbufXXXXXX";
    fd_ = mkstemp(name);
    path_ = name;
    std::string data(3000, 0);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('A' + i % 26);
    ASSERT_EQ(3000, write(fd_, data.data(), data.size()));
    g_syserror_trapped = 1;
  }
  void TearDown() override {
    // The buffer is shared by all callers, so bytes left in it would carry over into the next
    // test, whose file may get the same descriptor.
    buffer_discard();
    close(fd_);
    unlink(path_.c_str());
  }
  std::string contents() {
    std::string s(10000, 0);
    // pread leaves the file offset alone, so looking at the contents does not disturb the position
    // checks around it.
    s.resize(static_cast<size_t>(pread(fd_, s.data(), s.size(), 0)));
    return s;
  }
  int fd_;
  std::string path_;
};

TEST_F(ByteIo, ReadsAheadToKilobyteAndGivesItBackOnWrite) {
  lseek(fd_, 1020, SEEK_SET);
  char b[16] = {};
  EXPECT_EQ(10, buffered_read(fd_, b, 10));
  EXPECT_EQ(std::string("GHIJKLMNOP"), std::string(b, 10));  // 1020 % 26 = 6
  // The read-ahead ends on a kilobyte boundary: from 1020 it runs to 2048, although the caller has
  // only reached 1030.
  EXPECT_EQ(2048, lseek(fd_, 0, SEEK_CUR));
  EXPECT_EQ(5, buffered_read(fd_, b, 5));  // from the buffer, no read
  EXPECT_EQ(2048, lseek(fd_, 0, SEEK_CUR));
  // Writing starts where the reader stopped, not at the read-ahead's end.
  EXPECT_EQ(4, buffered_write(fd_, "wxyz", 4));
  EXPECT_EQ(0, buffer_flush());
  // The reader had taken 10 + 5 bytes from 1020, so the write lands at 1035 and the file offset
  // goes back from 2048 to match. Four bytes later it stands at 1039.
  EXPECT_EQ("wxyz", contents().substr(1035, 4));
  EXPECT_EQ(1039, lseek(fd_, 0, SEEK_CUR));
}

TEST_F(ByteIo, EndOfFileAndLargeTransfers) {
  lseek(fd_, 2995, SEEK_SET);
  char b[8192];
  EXPECT_EQ(5, buffered_read(fd_, b, 10));
  EXPECT_EQ(0, buffered_read(fd_, b, 10));
  lseek(fd_, 0, SEEK_SET);
  uint64_t before = g_io_delivered;
  EXPECT_EQ(3000, buffered_read(fd_, b, 5000));
  // The counter grows by the bytes handed over, not by the 5000 asked for.
  EXPECT_EQ(before + 3000, g_io_delivered);
  std::string big(5000, 'q');
  EXPECT_EQ(3, buffered_write(fd_, "abc", 3));
  // The three waiting bytes must reach the file before the large block, or the order would be
  // reversed. They fill 3000 to 3002 and the block follows, giving 8003 bytes.
  EXPECT_EQ(5000, buffered_write(fd_, big.data(), big.size()));  // flushes, then direct
  EXPECT_EQ(0, buffer_flush());
  std::string c = contents();
  EXPECT_EQ(8003u, c.size());
  EXPECT_EQ("abcqq", c.substr(3000, 5));
  EXPECT_EQ(0, buffer_discard());
}

TEST_F(ByteIo, FlushWhileReadAheadIsPendingIsSystemError) {
  char b[4];
  lseek(fd_, 0, SEEK_SET);
  ASSERT_EQ(4, buffered_read(fd_, b, 4));
  try {
    buffer_flush();
    FAIL() << "no system error";
  } catch (const SysErrorTrap& t) {
    EXPECT_EQ(28, t.number);
  }
  // The failed flush left the read-ahead in place, so there is still something to discard and the
  // result is 1; with an empty buffer it is 0.
  EXPECT_EQ(1, buffer_discard());
}

TEST_F(ByteIo, PipeReadDeliversOnlyWhatArrived) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  ASSERT_EQ(6, write(p[1], "abcdef", 6));
  char b[8] = {};
  // The first call takes all six bytes from the pipe and returns two. It does not wait for a full
  // kilobyte, which would block while the write end stays open.
  EXPECT_EQ(2, buffered_read(p[0], b, 2));
  EXPECT_EQ(4, buffered_read(p[0], b, 4));  // the rest came in the same read
  EXPECT_EQ("cdef", std::string(b, 4));
  buffer_discard();
  ASSERT_EQ(3, write(p[1], "xyz", 3));
  input_drain(p[0]);
  EXPECT_EQ(0, platform::os_available(p[0]));
  close(p[0]);
  close(p[1]);
}

int g_calls = 0;
int g_last_strong = -1;
bool g_raise_inside = true;
// Raises a strong interrupt from inside itself once; the flag is cleared first, so the run that
// this request causes does not raise another. The nested poll must return false, which keeps the
// callback from being re-entered.
int counting_callback(int strong) {
  ++g_calls;
  g_last_strong = strong;
  if (g_raise_inside) {
    // An interrupt while the callback runs waits for a later poll.
    g_raise_inside = false;
    interrupt_handler(15);
    EXPECT_FALSE(interrupt_callbacks_run());
  }
  return 7;
}

TEST(Interrupts, HandlersSetWordsAndTheCallbackRunsAtThePoll) {
  g_calls = 0;
  g_raise_inside = true;
  signals_reset();
  set_interrupt_callback(counting_callback);
  // The interrupt key: weak, and strong a second time while it waits.
  EXPECT_EQ(1, interrupt_handler(2));
  EXPECT_EQ(1, g_interrupt_pending);
  EXPECT_EQ(0, g_strong_interrupt);
  EXPECT_EQ(0, g_calls);  // never inside the handler
  EXPECT_TRUE(interrupt_callbacks_run());
  EXPECT_EQ(1, g_calls);
  EXPECT_EQ(0, g_last_strong);
  // Asked for again inside the callback: the next poll runs it, strong.
  EXPECT_TRUE(interrupt_callbacks_run());
  EXPECT_EQ(2, g_calls);
  EXPECT_EQ(1, g_last_strong);
  EXPECT_EQ(1, g_strong_interrupt);
  interrupt_callbacks_run();
  signals_reset();
  g_calls = 0;
  // A weak interrupt while one waits does not ask again; strong ones since
  // the last poll run it once.
  interrupt_handler(2);
  interrupt_callbacks_run();
  // The poll ran the callback but left the pending word set, so this weak interrupt finds one
  // already waiting and makes no new request.
  raise_weak_interrupt();
  EXPECT_FALSE(interrupt_callbacks_run());
  EXPECT_EQ(1, g_calls);
  set_interrupt_callback(nullptr);
  // With no callback set the poll still consumes the request: two strong interrupts give one true
  // result, then false.
  raise_strong_interrupt();
  raise_strong_interrupt();
  EXPECT_TRUE(interrupt_callbacks_run());
  EXPECT_FALSE(interrupt_callbacks_run());
  signals_reset();
  EXPECT_EQ(0, g_strong_interrupt);
  EXPECT_EQ(0, g_interrupt_pending);
  // Only notes that an interrupt is pending, so the word is cleared by hand afterwards.
  interrupt_note();
  EXPECT_EQ(1, g_interrupt_pending);
  g_interrupt_pending = 0;
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
}

int g_usr1 = 0;
void on_usr1(int) { ++g_usr1; }

TEST(Signals, IgnoredSignalsStayIgnored) {
  g_usr1 = 0;
  signal(SIGUSR2, SIG_IGN);
  // The table is static because a later signals_reset goes through it again; the entry with signal
  // 0 ends it.
  static SignalPair table[] = {{SIGUSR1, 0, on_usr1}, {SIGUSR2, 0, on_usr1}, {0, 0, nullptr}};
  signals_install(table);
  EXPECT_EQ(1, table[0].active);
  EXPECT_EQ(0, table[1].active);
  EXPECT_EQ(SIGUSR1, table[0].sig);  // the signal number is kept
  // Removing the handler shows that the reset puts it back. SIGUSR2 was inactive at installation
  // and must remain ignored.
  signal(SIGUSR1, SIG_DFL);
  signal(SIGUSR2, SIG_IGN);
  signals_reset();  // reinstalls SIGUSR1 only
  raise(SIGUSR1);
  // raise returns only after the handler has run in this thread, so the count can be checked at
  // once.
  EXPECT_EQ(1, g_usr1);
  struct sigaction sa;
  sigaction(SIGUSR2, nullptr, &sa);
  EXPECT_EQ(SIG_IGN, sa.sa_handler);
  signal(SIGUSR1, SIG_DFL);
  signal(SIGUSR2, SIG_DFL);
  static SignalPair none[] = {{0, 0, nullptr}};
  signals_install(none);  // the next reset reinstalls nothing of this test's
}

TEST(FpuProbe, ConfirmsNonTrappingArithmeticAndCatchesTraps) {
  g_syserror_trapped = 1;
  int state = FPU_PENDING;
  fpu_probe(&state);
  EXPECT_EQ(FPU_OK, state);
  // The volatile operands force the division to happen at run time, where it sets the
  // divide-by-zero flag. Reading the status also clears it, so the second call gives 0.
  volatile double z = 0;
  volatile double q = 1 / z;
  (void)q;
  EXPECT_NE(0, fp_status_clear() & FE_DIVBYZERO);
  EXPECT_EQ(0, fp_status_clear());
  state = FPU_PENDING;
  platform::fp_traps_enable(true);
  int err = 0;
  try {
    fpu_probe(&state);
  } catch (const SysErrorTrap& t) {
    err = t.number;
  }
  // Traps go off and the raised flags are taken before any check, so that later floating-point
  // work in this process does not trap.
  platform::fp_traps_enable(false);
  platform::fp_flags_take();
  EXPECT_EQ(270, err);
  EXPECT_EQ(FPU_TRAPPED, state);
  signal(SIGFPE, SIG_DFL);
}

TEST(OutBuf, Reset) {
  g_outbuf[3] = 'x';
  g_outbuf_count[1] = 9;
  outbuf_reset();
  EXPECT_EQ(uint32_t{' '}, g_outbuf[3]);
  // The last cell is checked as well as the altered one, since the reset must blank the buffer
  // over its full length.
  EXPECT_EQ(uint32_t{' '}, g_outbuf[OUTBUF_CHARS - 1]);
  EXPECT_EQ(0x2337u, g_outbuf_char);
  EXPECT_EQ(0u, g_outbuf_count[1]);
}

}  // namespace
}  // namespace tv
