// Native-file ties: the tie table and the functions that manage ties and
// whole files.
#include "files/native.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/error.h"
#include "engine/events.h"
#include "engine/state.h"
#include "files/map.h"
#include "platform/eventloop.h"
#include "platform/blockio.h"
#include "platform/nfile.h"
#include "sysfn/dispatch.h"
#include "sysfn/ibeam.h"
#include "sysfn/niladic.h"
#include "sysfn/values.h"
#include "text/regex.h"
#include "text/utf.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/arena.h"
#include "ws/util.h"

namespace tv {

// Ties operating-system files to negative numbers, keeps those ties in one process-wide table, and
// carries out the calls that open, close, delete, rename, size, lock and translate them. A handler
// reads its arguments from the left and right slots, validates them, finds its tie by number,
// calls the platform layer and leaves its answer through nfile_result; errors go out through
// nfile_error, which does not return. Callers hold pointers into the table only briefly, because
// untying resets an entry in place. native_files_install must run once to register the handlers,
// and the shut-down event closes what is still tied.
const uint8_t kNativeDefaultOut[256] = {
    0,   8,   10,  13,  32,  12,  6,   7,   27,  9,   11,  14,  37,  39,  184, 190,
    95,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 1,   2,   175, 46,  171,
    48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  3,   164, 165, 36,  163, 162,
    145, 65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,
    80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  4,   5,   253, 183, 127,
    143, 193, 194, 195, 199, 200, 202, 203, 204, 205, 206, 207, 208, 210, 211, 212,
    213, 217, 218, 219, 221, 222, 227, 236, 240, 242, 245, 123, 128, 125, 129, 166,
    168, 192, 196, 197, 198, 254, 201, 209, 214, 216, 220, 223, 224, 225, 226, 228,
    229, 230, 231, 232, 233, 234, 235, 237, 238, 239, 241, 91,  47,  154, 92,  153,
    60,  136, 61,  137, 62,  172, 159, 94,  45,  43,  247, 215, 63,  185, 189, 126,
    134, 135, 188, 177, 42,  151, 152, 146, 176, 40,  155, 156, 157, 158, 131, 130,
    124, 59,  44,  139, 138, 148, 147, 179, 178, 180, 181, 142, 33,  149, 150, 144,
    174, 173, 187, 243, 244, 246, 248, 34,  35,  30,  38,  28,  16,  17,  18,  19,
    20,  21,  22,  23,  24,  25,  26,  64,  249, 250, 251, 15,  252, 96,  29,  182,
    58,  186, 191, 161, 170, 132, 133, 169, 41,  93,  31,  160, 167, 140, 141, 255,
};

namespace {

// The tie table. Entry 0 (the default translation) is there from the start;
// the ties' entries are made at the first tie or look-up: a session that
// ties no file never builds them. Until then every tie entry is free.
class TieTable {
 public:
  // Indexing any entry but 0 builds the whole table, so code that only wants to look should ask
  // made() first, as ntie_find and ntie_has_fd do.
  NativeTie& operator[](int i) {
    if (i == 0) return entry0_;
    if (!ties_) ties_ = std::make_unique<NativeTie[]>(NTIE_SLOTS);
    return ties_[i];
  }
  bool made() const { return ties_ != nullptr; }

 private:
  // Kept apart from the allocated array so that the default translation can be used without
  // building the ties.
  NativeTie entry0_;
  std::unique_ptr<NativeTie[]> ties_;
};
TieTable g_ties;

// The inverse of an output table: for repeated values the smallest position
// wins; bytes not in the table map to 0.
void invert(const uint8_t* out, uint8_t* in) {
  std::memset(in, 0, 256);
  // Runs downwards so that the smallest position is stored last and stays: if out[3] and out[7]
  // were both 65, in[65] would be set to 7 and then to 3.
  for (int i = 255; i >= 0; --i) in[out[i]] = static_cast<uint8_t>(i);
}

// Both directions are set together; in must be rebuilt whenever out changes, or reads and writes
// would translate differently.
void default_tables(NativeTie& t) {
  t.xlate = 1;
  std::memcpy(t.out, kNativeDefaultOut, 256);
  invert(t.out, t.in);
}

// Set once entry 0 has its tables, so a later call of ntie_entry0 does not overwrite a translation
// the user has put there.
bool g_entry0_ready = false;

void set_result_slot(Ref p) { slot_set(sys_slot(SLOT_RESULT), p); }

Ref left_value() { return slot_pocket(sys_slot(SLOT_LEFT)); }
Ref right_value() { return slot_pocket(sys_slot(SLOT_RIGHT)); }

// The file name of a left argument: 4-byte characters, trailing blanks
// dropped.
std::u32string name_arg(Ref v) {
  // A slot that holds no array reference means the left argument was not given, hence SYNTAX ERROR
  // rather than DOMAIN ERROR.
  if (!is_pocket_ref(v)) nfile_error(EN_SYNTAX, NM_NEED_LEFT, 0, 1);
  if (!is_simple_char(v)) nfile_error(EN_DOMAIN, NM_WANT_CHARS, 0, 2);
  if (pocket_rank(v) > 1) nfile_error(EN_RANK, NM_BAD_LEFT, 0, 3);
  std::u32string s = pocket_chars(v);
  // The limit applies before blanks are dropped: 259 characters pass, and 260 fail even if the
  // last ones are blanks.
  if (s.size() >= 260) nfile_error(EN_LIMIT, NM_NAME_TOO_LONG, 0, 4);
  while (!s.empty() && s.back() == U' ') s.pop_back();
  return s;
}

// The name as the system takes it (UTF-8); a NUL inside is FILE NAME ERROR
// rather than a shorter name, a surrogate (no character, no UTF-8) DOMAIN
// ERROR rather than a name no other program could spell.
std::string os_name(const std::u32string& s, int msgno) {
  std::string out;
  for (char32_t c : s) {
    // The platform calls take a C string, which would end at the NUL and name a different file.
    if (c == 0) nfile_error(EN_FILE_NAME, msgno, 0, 5);
    if (c >= 0xD800 && c <= 0xDFFF) nfile_error(EN_DOMAIN, 0, 0, 6);
    uint8_t b[8];
    int k = utf8_encode_char(c, b);
    out.append(reinterpret_cast<char*>(b), static_cast<size_t>(k));
  }
  return out;
}

// Compares the spelling exactly, with no path resolution, so two spellings of one file count as
// different names. Names must have had their trailing blanks dropped, as name_arg does.
NativeTie* by_name(const std::u32string& s) {
  for (int i = 1; i < NTIE_SLOTS; ++i)
    if (g_ties[i].tie && g_ties[i].name == s) return &g_ties[i];
  return nullptr;
}

// Counts down from -1 to the first number not in use. With at most 127 ties the search ends at
// -128 at the latest.
int32_t first_free_number() {
  for (int32_t n = -1;; --n)
    if (!ntie_find(n, false)) return n;
}

// Closes the descriptor and resets the entry, which clears its number, name, position and held
// ranges and makes it free. Copy out anything still needed before calling.
void untie(NativeTie& t) {
  if (t.fd >= 0) platform::nf_close(t.fd);
  t = NativeTie{};
}

int32_t tie_number(double x) {
  // A NaN differs from its own floor and is refused here too. The range test must come before the
  // cast, which is undefined for values outside 32 bits.
  if (x != std::floor(x) || x < -2147483648.0 || x > 2147483647.0)
    nfile_error(EN_DOMAIN, NM_BAD_TIE, 0, 6);
  return static_cast<int32_t>(x);
}

// Ties the named file under a number (0: the first free one). create makes
// a new file; access is 0 read, 1 write, 2 read and write, plus 8 to fall
// back to read-only when write access is refused.
int32_t ntie_open(const std::u32string& name, int32_t number, int access, int share, bool create) {
  int msg = create ? NM_CREATE : NM_OPEN;
  std::string path = os_name(name, msg);
  if (create) {
    // A disk file of that name is refused before any tie of it is touched.
    if (platform::nf_names_regular(path.c_str())) nfile_error(EN_FILE_NAME, NM_CREATE, EEXIST, 13);
  }
  // A name already tied is tied afresh. If it holds -1, asking for 0 keeps -1, and asking for a
  // free -2 closes -1 and ties it as -2. A number that belongs to another name is refused. These
  // refusals come before untie, so they leave existing ties alone.
  NativeTie* same = by_name(name);
  NativeTie* used = number ? ntie_find(number, false) : nullptr;
  if (!same && used) nfile_error(EN_FILE_TIE, NM_IN_USE, 0, 10);
  if (same && used && same != used) nfile_error(EN_FILE_TIE, NM_ALREADY_TIED, 0, 11);
  if (same) {
    if (!number) number = same->tie;
    untie(*same);
  }
  if (!number) number = first_free_number();
  NativeTie* slot = nullptr;
  // Searched after the untie above, so tying a name again succeeds even when the table was full.
  for (int i = 1; i < NTIE_SLOTS && !slot; ++i)
    if (!g_ties[i].tie) slot = &g_ties[i];
  if (!slot) nfile_error(EN_FILE_TIE_QUOTA, NM_TOO_MANY, 0, 12);
  int fd;
  if (create) {
    fd = platform::nf_open(path.c_str(), platform::NF_READ_WRITE, true);
    if (fd < 0 && errno == EEXIST) {
      // A device or a pipe of that name is used as it is; a disk file is
      // never emptied.
      int e = errno;
      // Opening again overwrites errno, so the first error is kept in e for the message. The
      // regular-file test is repeated on the descriptor because a disk file may have appeared
      // since the check by name.
      fd = platform::nf_open(path.c_str(), platform::NF_READ_WRITE, false);
      if (fd >= 0 && platform::nf_is_regular(fd)) {
        platform::nf_close(fd);
        fd = -1;
      }
      if (fd < 0) nfile_error(EN_FILE_NAME, NM_CREATE, e, 13);
    }
  } else {
    fd = platform::nf_open(path.c_str(), access & 3, false);
    // Bit 8 only permits this second try and is masked off before the open. Just EACCES leads to
    // it; other errors are reported as they are.
    if (fd < 0 && errno == EACCES && (access & 8)) fd = platform::nf_open(path.c_str(), 0, false);
  }
  if (fd < 0) {
    int e = errno;
    if (create && e == EMFILE) nfile_error(EN_LIMIT, msg, e, 14);
    ntie_errno_error(e, true, msg, 15);
  }
  NativeTie& t = *slot;
  // Starts from a clean entry, and only after the open has succeeded, so a failed open leaves the
  // slot free.
  t = NativeTie{};
  t.tie = number;
  t.fd = fd;
  t.flags = access & 3;
  t.share = share;
  t.name = name;
  default_tables(t);
  return number;
}

int64_t int_of(Ref v, uint32_t i, int en, int msgno, int line) {
  double x;
  // The bound lies a little under 2 to the power 63 (about 9.223e18), so the cast to int64_t
  // cannot overflow.
  if (!number_at(v, i, x) || x != std::floor(x) || std::fabs(x) >= 9.2e18) nfile_error(en, msgno, 0, line);
  return static_cast<int64_t>(x);
}

// ⎕NTIE and ⎕NCREATE.
int tie_common(bool create) {
  std::u32string name = name_arg(left_value());
  std::vector<double> a = ntie_args(right_value(), 1, create ? 1 : 2, true);
  int32_t number = tie_number(a[0]);
  // Without a mode the access is 10, that is 2 (read and write) plus 8 (fall back to reading). A
  // mode given by the user cannot contain the 8, since its low part is at most 2, so it gets
  // exactly the access it asks for or an error.
  int access = 10, share = 64;
  if (a.size() > 1) {
    double m = a[1];
    // The low four bits are the access and the high four the share mode: 34 gives access 2 and
    // share 32. A high part of zero is stored as 16.
    int lo = static_cast<int>(m) & 15, hi = static_cast<int>(m) & 0xF0;
    if (m != std::floor(m) || m < 0 || m > 255 || lo > 2 || (hi != 0 && hi != 16 && hi != 32 && hi != 48 && hi != 64))
      nfile_error(EN_DOMAIN, NM_MODE, 0, 20);
    access = lo;
    share = hi ? hi : 16;
  }
  if (create) access = 2;
  // When the system picked the number the result is shown, since the user has to learn it; a
  // number the user gave comes back shy.
  bool chosen = number == 0;
  int32_t r = ntie_open(name, number, access, share, create);
  nfile_result(scalar_int(r), !chosen);
  return 0;
}

int quadntie() { return tie_common(false); }
int quadncreate() { return tie_common(true); }

int quadnuntie() {
  Ref v = right_value();
  if (!is_array_value(v) || pocket_kind(v) != KIND_SIMPLE) nfile_error(EN_DOMAIN, NM_BAD_RIGHT, 0, 30);
  if (pocket_rank(v) > 1) nfile_error(EN_RANK, NM_BAD_RIGHT, 0, 31);
  uint32_t n = pocket_count(v);
  // An empty argument closes nothing: it flushes the written ties and the mapped arrays and
  // returns an empty vector.
  if (n == 0) {
    for (int i = 1; i < NTIE_SLOTS; ++i)
      if (g_ties[i].tie && g_ties[i].written) platform::fd_flush_data(g_ties[i].fd);
    mapped_flush_all();
    nfile_result(pocket_alloc(ET_INT32, 1, 0), true);
    return 0;
  }
  std::vector<int32_t> done;
  for (uint32_t i = 0; i < n; ++i) {
    double x;
    if (!number_at(v, i, x)) nfile_error(EN_DOMAIN, NM_BAD_TIE, 0, 32);
    int32_t k = tie_number(x);
    if (k > 0) nfile_error(EN_DOMAIN, NM_BAD_TIE, 0, 33);
    // Zero and numbers not in use are skipped and left out of the result. A repeated number is
    // closed and reported once, because the second look-up finds nothing. Elements are handled in
    // order, so those before an invalid one are already closed when the error is signalled.
    if (NativeTie* t = k ? ntie_find(k, false) : nullptr) {
      untie(*t);
      done.push_back(k);
    }
  }
  Ref r = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(done.size()));
  if (!done.empty()) std::memcpy(pocket_data_as<int32_t>(r), done.data(), 4 * done.size());
  nfile_result(r, true);
  return 0;
}

int quadnerase() {
  std::u32string name = name_arg(left_value());
  std::vector<double> a = ntie_args(right_value(), 1, 1, false);
  NativeTie* t = ntie_find(tie_number(a[0]), true);
  // The name must be given just as it was tied, so a wrong tie number alone cannot delete a file.
  if (t->name != name) nfile_error(EN_FILE_NAME, NM_NAME_MISMATCH, 0, 40);
  // Deleted while still open: a failure leaves the tie as it was.
  std::string path = os_name(t->name, NM_DELETE);
  if (platform::nf_unlink(path.c_str()) != 0) ntie_errno_error(errno, true, NM_DELETE, 41);
  // Taken before untie, which resets the number to 0.
  int32_t k = t->tie;
  untie(*t);
  nfile_result(scalar_int(k), true);
  return 0;
}

int quadnrename() {
  Ref lv = left_value();
  // Done ahead of the other checks, so a name in use is reported first. It also refuses the tie's
  // own present name. A left argument of the wrong type or rank falls through to name_arg, which
  // signals the proper error.
  if (is_pocket_ref(lv) && is_simple_char(lv) && pocket_rank(lv) <= 1) {
    std::u32string probe = pocket_chars(lv);
    while (!probe.empty() && probe.back() == U' ') probe.pop_back();
    if (by_name(probe)) nfile_error(EN_DOMAIN, NM_ALREADY_TIED, 0, 50);
  }
  std::u32string name = name_arg(lv);
  std::vector<double> a = ntie_args(right_value(), 1, 1, false);
  NativeTie* t = ntie_find(tie_number(a[0]), true);
  std::string from = os_name(t->name, NM_OPEN), to = os_name(name, NM_OPEN);
  // Renamed while open: the descriptor and its position carry on, and a
  // failure leaves the tie as it was.
  if (platform::nf_rename(from.c_str(), to.c_str()) != 0) ntie_errno_error(errno, true, NM_OPEN, 51);
  // Changed only once the rename has succeeded; by_name and quadnerase compare against this name
  // from then on.
  t->name = name;
  nfile_result(scalar_int(t->tie), true);
  return 0;
}

int quadnsize() {
  std::vector<double> a = ntie_args(right_value(), 1, 1, false);
  NativeTie* t = ntie_find(tie_number(a[0]), true);
  // Returned as a double because a size may exceed 32 bits; it is exact up to 2 to the power 53.
  nfile_result(scalar_float(static_cast<double>(ntie_size(*t))), false);
  return 0;
}

int quadnresize() {
  Ref lv = left_value();
  if (!is_array_value(lv) || pocket_kind(lv) != KIND_SIMPLE || pocket_count(lv) == 0)
    nfile_error(EN_DOMAIN, NM_LENGTH, 0, 60);
  int64_t size = int_of(lv, 0, EN_DOMAIN, NM_LENGTH, 61);
  if (size < 0) nfile_error(EN_DOMAIN, NM_LENGTH, 0, 62);
  std::vector<double> a = ntie_args(right_value(), 1, 1, false);
  NativeTie* t = ntie_find(tie_number(a[0]), true);
  // Shortening a file under a mapping would leave pages with no file behind them, and touching
  // those kills the process with a bus error.
  if (mapped_file_in_use(t->fd)) nfile_error(EN_FILE_ACCESS, MM_CANNOT_MAP, 0, 63);
  if (platform::fd_set_length64(t->fd, size) != 0) ntie_errno_error(errno, false, NM_TRUNCATE, 64);
  nfile_result(scalar_int(t->tie), true);
  return 0;
}

// The held ranges of a tie after locking (type 1 or 2) or unlocking (0)
// [from, end).
void held_update(std::vector<HeldRange>& held, uint64_t from, uint64_t end, int type) {
  std::vector<HeldRange> next;
  for (const HeldRange& h : held) {
    // Ranges clear of the change are kept whole; the others keep only what sticks out on either
    // side. Unlocking [40, 60) in a held [0, 100) leaves [0, 40) and [60, 100); locking it with
    // type 2 adds [40, 60) as type 2 as well.
    if (h.end <= from || h.offset >= end) {
      next.push_back(h);
      continue;
    }
    if (h.offset < from) next.push_back({h.offset, from, h.type});
    if (h.end > end) next.push_back({end, h.end, h.type});
  }
  if (type) next.push_back({from, end, type});
  held.swap(next);
}

// Whether any byte of [from, end) is held.
bool held_overlaps(const std::vector<HeldRange>& held, uint64_t from, uint64_t end) {
  // Ends are exclusive, so ranges that merely touch, such as [0, 10) and [10, 20), do not overlap.
  for (const HeldRange& h : held)
    if (h.offset < end && h.end > from) return true;
  return false;
}

int quadnlock() {
  Ref lv = left_value();
  Ref rv = right_value();
  std::vector<double> a = ntie_args(rv, 1, 3, false);
  uint64_t offset = a.size() > 1 ? static_cast<uint64_t>(ntie_nonneg(a[1], NM_OFFSET)) : 0;
  // Without a length the lock runs to the end of all offsets: ~offset is the largest length that
  // can be added to offset without wrapping.
  uint64_t length = a.size() > 2 ? static_cast<uint64_t>(ntie_nonneg(a[2], NM_LENGTH)) : ~offset;
  if (!is_array_value(lv) || pocket_kind(lv) != KIND_SIMPLE) nfile_error(EN_DOMAIN, NM_BAD_LEFT, 0, 70);
  if (pocket_rank(lv) > 1) nfile_error(EN_RANK, NM_BAD_LEFT, 0, 71);
  uint32_t nl = pocket_count(lv);
  if (nl < 1 || nl > 2) nfile_error(EN_LENGTH, NM_BAD_LEFT, 0, 72);
  int64_t type = int_of(lv, 0, EN_DOMAIN, NM_LOCK_TYPE, 73);
  if (type < 0 || type > 4294967295LL) nfile_error(EN_DOMAIN, NM_LOCK_TYPE, 0, 74);
  if (type > 2) nfile_error(EN_DOMAIN, NM_LOCK_TYPE, 0, 75);
  // In seconds, as it is compared with the elapsed time below; the default is about 68 years.
  int64_t timeout = 2147483647;
  if (nl == 2) {
    timeout = int_of(lv, 1, EN_DOMAIN, NM_TIMEOUT, 76);
    if (timeout < 0 || timeout > 4294967295LL) nfile_error(EN_DOMAIN, NM_TIMEOUT, 0, 77);
  }
  NativeTie* t = ntie_find(tie_number(a[0]), true);
  // The sum is capped instead of wrapping: offset 10 and length 5 end at 15, while a length beyond
  // ~offset ends at the largest value.
  uint64_t end = length > ~offset ? ~0ull : offset + length;
  // Releasing a range the tie does not hold would be reported as done by
  // the system: the tie's own table decides.
  if (type == 0 && (length == 0 || !held_overlaps(t->held, offset, end)))
    nfile_error(EN_DOMAIN, NM_LOCK, 0, 78);
  // With a timeout given, types 1 and 2 are passed as 3 and 4; unlocking stays 0.
  int passed = static_cast<int>(type) + (nl == 2 && type ? 2 : 0);
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Lengths reaching past the largest offset run to the end of all offsets.
    constexpr uint64_t kMax = INT64_MAX;
    int64_t from = static_cast<int64_t>(std::min(offset, kMax));
    // A length of 0 tells the system to go on to the end, which avoids an end beyond INT64_MAX.
    int64_t len = length > kMax - static_cast<uint64_t>(from) ? 0 : static_cast<int64_t>(length);
    int r = platform::fd_lock_range(t->fd, passed, from, len);
    if (r == 0) break;
    // 33 is the one result that is tried again. Any other ends the call, and a value above 256
    // carries the system error plus 256, so 258 reports error 2.
    if (r != 33) nfile_error(EN_DOMAIN, NM_LOCK, r > 256 ? r - 256 : 0, 79);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Tested after an attempt has failed, so a timeout of 0 still tries once.
    if (waited >= static_cast<double>(timeout)) nfile_error(EN_TIMEOUT, NM_LOCK, 0, 80);
    // Waits 50 milliseconds between attempts, in the event loop, so that an interrupt can end a
    // long wait.
    if (g_interrupt_pending || loop::sleep_until(loop::deadline_after_ms(50)) == loop::Wait::interrupt)
      TV_SIGNAL(EN_INTERRUPT, 0, "nfiles", 81);
    // The tie could have been closed during the wait, which would leave t pointing at a reset or
    // reused entry. Looking the number up again gives FILE TIE ERROR in that case.
    t = ntie_find(tie_number(a[0]), true);
  }
  // Recorded only after the system has accepted the change, so the table matches what is really
  // held when a later unlock consults it.
  held_update(t->held, offset, end, static_cast<int>(type));
  rv = right_value();
  // The right argument is itself the result and will sit in both slots, so it needs a reference
  // for the second one.
  pocket_ref(rv);
  nfile_result(rv, true);
  return 0;
}

Ref table_vector(const NativeTie& t) {
  Ref r = pocket_alloc(ET_INT32, 1, 256);
  int32_t* d = pocket_data_as<int32_t>(r);
  // With translation off, the stored table may be an old one and is ignored; the identity 0 to 255
  // is given instead.
  for (int i = 0; i < 256; ++i) d[i] = t.xlate ? t.out[i] : i;
  return r;
}

int quadnxlate() {
  Ref rv = right_value();
  if (!is_array_value(rv) || pocket_kind(rv) != KIND_SIMPLE) nfile_error(EN_DOMAIN, NM_BAD_RIGHT, 0, 90);
  if (pocket_rank(rv) > 1) nfile_error(EN_RANK, NM_BAD_RIGHT, 0, 91);
  if (pocket_count(rv) != 1) nfile_error(EN_LENGTH, NM_BAD_RIGHT, 0, 92);
  double x;
  if (!number_at(rv, 0, x)) nfile_error(EN_DOMAIN, NM_BAD_TIE, 0, 93);
  int32_t k = tie_number(x);
  // Number 0 selects entry 0, the translation ⎕DR uses, which needs no file.
  NativeTie* t = k ? ntie_find(k, true) : &ntie_entry0();
  Ref lv = left_value();
  if (!is_pocket_ref(lv)) {
    nfile_result(table_vector(*t), false);
    return 0;
  }
  if (!is_array_value(lv) || pocket_kind(lv) != KIND_SIMPLE) nfile_error(EN_DOMAIN, NM_BAD_LEFT, 0, 94);
  if (pocket_rank(lv) != 1) nfile_error(EN_RANK, NM_BAD_LEFT, 0, 95);
  if (pocket_count(lv) != 256) nfile_error(EN_LENGTH, NM_XLATE_LENGTH, 0, 96);
  // Collected in a local table first, so an invalid element anywhere leaves the tie's translation
  // unchanged.
  uint8_t table[256];
  bool identity = true;
  for (uint32_t i = 0; i < 256; ++i) {
    double e;
    if (!number_at(lv, i, e) || e != std::floor(e) || e < 0 || e > 255)
      nfile_error(EN_DOMAIN, NM_XLATE_VALUE, 0, 97);
    table[i] = static_cast<uint8_t>(e);
    identity = identity && table[i] == i;
  }
  // Built before the tables change, since the result is the translation that was in force until
  // now.
  Ref previous = table_vector(*t);
  if (identity) {
    // An identity table is stored as no translation at all; in and out keep their old contents,
    // unused while xlate is 0.
    t->xlate = 0;
  } else {
    t->xlate = 2;
    std::memcpy(t->out, table, 256);
    invert(t->out, t->in);
  }
  nfile_result(previous, true);
  return 0;
}

Ref nnames() {
  uint32_t rows = 0, cols = 0;
  // A first pass finds the row count and the longest name, which fix the shape; the second fills
  // the rows and pads short names with blanks.
  for (int i = 1; i < NTIE_SLOTS; ++i)
    if (g_ties[i].tie) {
      ++rows;
      cols = std::max(cols, static_cast<uint32_t>(g_ties[i].name.size()));
    }
  if (!rows) return matrix_alloc(ET_WCHAR8, 0, 0);
  Ref r = matrix_alloc(ET_WCHAR32, rows, cols);
  char32_t* d = pocket_data_as<char32_t>(r);
  uint32_t row = 0;
  for (int i = 1; i < NTIE_SLOTS; ++i) {
    if (!g_ties[i].tie) continue;
    const std::u32string& s = g_ties[i].name;
    for (uint32_t c = 0; c < cols; ++c) d[row * cols + c] = c < s.size() ? s[c] : U' ';
    ++row;
  }
  pocket_squeeze(r);
  return r;
}

// Goes through the slots in the same order as nnames, so element i belongs to row i there.
Ref nnums() {
  std::vector<int32_t> v;
  for (int i = 1; i < NTIE_SLOTS; ++i)
    if (g_ties[i].tie) v.push_back(g_ties[i].tie);
  Ref r = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(v.size()));
  if (!v.empty()) std::memcpy(pocket_data_as<int32_t>(r), v.data(), 4 * v.size());
  return r;
}

[[gnu::cold]] void native_event(int type) {
  // Asking made() first keeps shut-down from building the table merely to find it empty.
  if (type == EV_SHUTDOWN && g_ties.made())
    for (int i = 1; i < NTIE_SLOTS; ++i)
      if (g_ties[i].tie) untie(g_ties[i]);
}

}  // namespace

// The line argument is a number chosen at the call, not a source line; it shows which check
// failed.
void nfile_error(int en, int msgno, int oserr, int line) {
  signal_error_at(en, msgno, oserr, "nfiles", line);
}

// ENOENT, for example, gives FILE NAME ERROR while opening and FILE ACCESS ERROR while writing.
// Errors not listed, EACCES among them, are FILE ACCESS ERROR either way.
int ntie_errno_event(int err, bool names) {
  switch (err) {
    case ENOENT: case ENXIO: case EEXIST: case EXDEV: case ENODEV: case ENOTDIR: case EISDIR:
    case EINVAL: case ENOTTY: case ENAMETOOLONG:
      return names ? EN_FILE_NAME : EN_FILE_ACCESS;
    case EIO: case EDEADLK: return EN_FILE_SYSTEM;
    case ENOMEM: case ENFILE: case EMFILE: case EMLINK: case ENOLCK: return EN_FILE_SYSTEM_TIES;
    case EFBIG: case ENOSPC: return EN_FILE_FULL;
    default: return EN_FILE_ACCESS;
  }
}

void ntie_errno_error(int err, bool names, int msgno, int line) {
  nfile_error(ntie_errno_event(err, names), msgno, err, line);
}

// Fills the default tables on first use, so go through this function rather than index entry 0
// directly.
NativeTie& ntie_entry0() {
  if (!g_entry0_ready) {
    g_entry0_ready = true;
    default_tables(g_ties[0]);
  }
  return g_ties[0];
}

NativeTie* ntie_find(int32_t tie, bool must) {
  // Free entries hold 0, so without the test for a nonzero number a search for 0 would return a
  // free entry as if it were a tie.
  if (tie && g_ties.made())
    for (int i = 1; i < NTIE_SLOTS; ++i)
      if (g_ties[i].tie == tie) return &g_ties[i];
  if (must) nfile_error(EN_FILE_TIE, NM_NOT_IN_USE, 0, 100);
  return nullptr;
}

bool ntie_has_fd(int fd) {
  if (!g_ties.made()) return false;
  for (int i = 1; i < NTIE_SLOTS; ++i)
    if (g_ties[i].tie && g_ties[i].fd == fd) return true;
  return false;
}

// Makes no system call: the position lives in the tie and is handed to each positioned write.
void ntie_seek(NativeTie& t, int64_t offset) { t.position = offset; }

void ntie_write(NativeTie& t, const void* bytes, uint64_t n) {
  // Set before the write, so that data from a write that fails part way is still flushed by an
  // empty ⎕NUNTIE.
  t.written = true;
  int64_t k = platform::fd_pwrite64(t.fd, bytes, n, t.position);
  if (k < 0) ntie_errno_error(errno, false, NM_WRITE, 111);
  t.position += k;
  // A short write is taken as a full disk. The position then moves to the end of the file, and
  // errno is saved first because asking for the size may change it.
  if (static_cast<uint64_t>(k) < n) {
    int e = errno;
    int64_t size = platform::fd_size64(t.fd);
    if (size >= 0) ntie_seek(t, size);
    nfile_error(EN_FILE_NO_SPACE, NM_WRITE, e, 112);
  }
}

int64_t ntie_size(const NativeTie& t) {
  int64_t s = platform::fd_size64(t.fd);
  if (s < 0) ntie_errno_error(errno, true, NM_STATUS, 113);
  return s;
}

// lo must be at least 1, as the first element is read without a further check. That element is
// tested fully here; later ones are only known to be numbers and may still be negative or
// fractional.
std::vector<double> ntie_args(Ref v, uint32_t lo, uint32_t hi, bool allow_zero) {
  if (!is_array_value(v) || pocket_kind(v) != KIND_SIMPLE) nfile_error(EN_DOMAIN, NM_BAD_RIGHT, 0, 120);
  if (pocket_rank(v) > 1) nfile_error(EN_RANK, NM_BAD_RIGHT, 0, 121);
  uint32_t n = pocket_count(v);
  if (n < lo || n > hi) nfile_error(EN_LENGTH, NM_BAD_RIGHT, 0, 122);
  std::vector<double> out(n);
  for (uint32_t i = 0; i < n; ++i)
    if (!number_at(v, i, out[i])) nfile_error(EN_DOMAIN, i ? NM_BAD_RIGHT : NM_BAD_TIE, 0, 123);
  double t = out[0];
  if (t != std::floor(t) || t < -2147483648.0 || t > 0 || (!allow_zero && t == 0))
    nfile_error(EN_DOMAIN, NM_BAD_TIE, 0, 124);
  return out;
}

int64_t ntie_nonneg(double x, int msgno) {
  if (x != std::floor(x) || x < 0 || x >= 9.2e18) nfile_error(EN_DOMAIN, msgno, 0, 125);
  return static_cast<int64_t>(x);
}

void nfile_result(Ref p, bool shy) {
  set_result_slot(p);
  // Only ever turns the flag on; a shown result leaves it as it is.
  if (shy) pflag_set(FLAG_SHY, true);
}

[[gnu::cold]] void native_files_install() {
  ntie_entry0();
  // Gives other code access to ties by number alone. Asking for the descriptor of an unknown tie
  // yields -1, while the other four signal FILE TIE ERROR.
  g_rs_ties.fd = [](int32_t tie) {
    NativeTie* t = ntie_find(tie, false);
    return t ? t->fd : -1;
  };
  g_rs_ties.size = [](int32_t tie) { return ntie_size(*ntie_find(tie, true)); };
  g_rs_ties.position = [](int32_t tie) { return ntie_find(tie, true)->position; };
  g_rs_ties.set_position = [](int32_t tie, int64_t offset) { ntie_seek(*ntie_find(tie, true), offset); };
  g_rs_ties.write = [](int32_t tie, const void* bytes, uint64_t n) { ntie_write(*ntie_find(tie, true), bytes, n); };
  // The first handler serves calls without a left argument, the second calls with one; nullptr
  // marks a form that does not exist. ⎕NXLATE uses one handler for both and looks at the left slot
  // itself.
  sysfn_install(u"NTIE", nullptr, quadntie);
  sysfn_install(u"NCREATE", nullptr, quadncreate);
  sysfn_install(u"NUNTIE", quadnuntie, nullptr);
  sysfn_install(u"NERASE", nullptr, quadnerase);
  sysfn_install(u"NRENAME", nullptr, quadnrename);
  sysfn_install(u"NSIZE", quadnsize, nullptr);
  sysfn_install(u"NRESIZE", nullptr, quadnresize);
  sysfn_install(u"NLOCK", nullptr, quadnlock);
  sysfn_install(u"NXLATE", quadnxlate, quadnxlate);
  sysfn_install(u"NREAD", quadnread, nullptr);
  sysfn_install(u"NAPPEND", nullptr, quadnappend);
  sysfn_install(u"NREPLACE", nullptr, quadnreplace);
  sysfn_install(u"DR", quaddr, quaddr);
  ibeam_register(181, dr_ibeam, IBEAM_MONADIC);
  g_niladic_owners[41] = nnames;
  g_niladic_owners[42] = nnums;
  event_hook_set(HOOK_NATIVE_FILES, native_event);
  mapped_install();
}

}  // namespace tv
