// Native files: operating-system files read and written as raw bytes
// through ties held in a process-wide table of 127 slots (⎕NTIE ⎕NCREATE
// ⎕NUNTIE ⎕NERASE ⎕NRENAME ⎕NSIZE ⎕NRESIZE ⎕NLOCK ⎕NXLATE ⎕NNAMES
// ⎕NNUMS), the reads and writes of native_io.cpp, and the data
// representation codes of ⎕DR (native_dr.cpp).
//
// A tie keeps its descriptor, its position, the name it was tied by and
// its byte translation (for 8-bit ⎕AV characters, code 82). Entry 0 holds
// no file: it is the translation used by ⎕DR. Share modes are accepted and
// reported but the system cannot enforce them, so sizes are always asked
// from the file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "ws/ws.h"

namespace tv {

constexpr int NTIE_SLOTS = 128;  // entry 0 plus 127 ties

// A byte range held by a tie's ⎕NLOCK (type 1 shared, 2 exclusive).
struct HeldRange {
  uint64_t offset, end;  // end exclusive
  int type;
};

struct NativeTie {
  int32_t tie = 0;  // negative; 0 marks a free entry
  int fd = -1;
  int64_t position = 0;
  int share = 64;
  int flags = 0;   // 0 read, 1 write, 2 read and write
  int xlate = 1;   // 0 none, 1 the default tables, 2 tables of its own
  bool written = false;
  std::u32string name;
  uint8_t in[256];   // file byte to ⎕AV position
  uint8_t out[256];  // ⎕AV position to file byte
  std::vector<HeldRange> held;
};

// Messages of the native files and mapped arrays.
enum NativeMessage : int {
  NM_BAD_LEFT = 289, NM_BAD_RIGHT = 290, NM_BAD_TIE = 291, NM_CREATE = 292, NM_DELETE = 293,
  NM_NAME_MISMATCH = 294, NM_ALREADY_TIED = 296, NM_STATUS = 297, NM_LOCK = 298,
  NM_NOT_IN_USE = 299, NM_OPEN = 300, NM_READ = 301, NM_SEEK = 302, NM_IN_USE = 303,
  NM_TOO_MANY = 304, NM_TRUNCATE = 305, NM_WRITE = 306, NM_COUNT = 307, NM_OFFSET = 308,
  NM_LENGTH = 309, NM_CODE = 310, NM_MODE = 311, NM_LOCK_TYPE = 312, NM_TIMEOUT = 313,
  NM_BITS = 314, NM_WANT_CHARS = 315, NM_THREE = 316, NM_XLATE_LENGTH = 318,
  NM_XLATE_VALUE = 319, NM_NEED_LEFT = 320, NM_NAME_TOO_LONG = 321, NM_CONVERT = 322,
  NM_TOO_LARGE = 323,
  MM_CANNOT_MAP = 329, MM_SIZE = 330, MM_TOO_BIG = 331, MM_TOO_SMALL = 332, MM_BOOLEANS = 333,
  MM_PAGES = 335, MM_SHAPE = 338,
};

[[noreturn]] void nfile_error(int en, int msgno, int oserr, int line);
// The file event of an errno; with names, the name-like errors are FILE
// NAME ERROR (opening, creating, deleting, renaming, status), else FILE
// ACCESS ERROR (reading, writing, seeking, resizing).
int ntie_errno_event(int err, bool names);
[[noreturn]] void ntie_errno_error(int err, bool names, int msgno, int line);

// The tie with that number; null, or FILE TIE ERROR when it must exist.
NativeTie* ntie_find(int32_t tie, bool must);
NativeTie& ntie_entry0();
bool ntie_has_fd(int fd);
// Positions the tie at offset (reads and writes are positioned).
void ntie_seek(NativeTie& t, int64_t offset);
// Writes n bytes at the tie's position and advances it.
void ntie_write(NativeTie& t, const void* bytes, uint64_t n);
// The file size (FILE error "Unable to read file status").
int64_t ntie_size(const NativeTie& t);

// The right argument as integers: rank 0 or 1, lo to hi elements, the first
// a tie number (negative, or 0 when allowed). Further elements are left to
// the caller (ntie_nonneg).
std::vector<double> ntie_args(Ref v, uint32_t lo, uint32_t hi, bool allow_zero);
int64_t ntie_nonneg(double x, int msgno);

// The result, shown or shy.
void nfile_result(Ref p, bool shy);

// Codes of ⎕DR and the native files: the element type of a conversion
// code (82 only when chars82), DOMAIN ERROR "Invalid conversion code"
// otherwise; the reported code of an array.
constexpr uint32_t DR_CHARS82 = 0xFF;  // code 82's marker
uint32_t dr_code_type(double code, bool chars82);
int32_t dr_report(Ref v);
// Bytes of n elements of a code's type, and elements of b bytes.
uint64_t dr_bytes(uint32_t type, uint64_t n);
uint64_t dr_elements(uint32_t type, uint64_t b);

// The default output table (⎕AV position to byte).
extern const uint8_t kNativeDefaultOut[256];

// Handlers.
int quadnread();
int quadnappend();
int quadnreplace();
int quaddr();
void dr_ibeam(bool dyadic);

void native_files_install();

}  // namespace tv
