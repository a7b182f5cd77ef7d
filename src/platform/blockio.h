// Positioned block I/O on file descriptors and non-blocking byte-range locks.
//
// Nothing here raises an APL error: every call returns a status and leaves
// the kernel's error number in errno. Component files and native files read
// and write through these and take their locks through one LockTable per
// open descriptor.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tv::platform {

// Transfer unit of the bulk reads and writes.
constexpr size_t IO_BLOCK_SIZE = 131072;

// The file's length, or -1.
int64_t fd_size64(int fd);
// Makes the file exactly size bytes long (shortening or extending it); the
// file position is not touched. 0 or -1.
int fd_set_length64(int fd, int64_t size);
// Reads n bytes at offset off, in blocks, retrying interrupted calls.
// Returns the bytes read (fewer at the end of the file), or -1 when the
// first transfer fails.
int64_t fd_pread64(int fd, void* buf, uint64_t n, int64_t off);
// The extent of data at or after off in a file that may have holes: its
// start in *data and the start of the hole after it in *hole. False when
// only a hole lies past off. Where the file system cannot tell, the whole
// rest of the file is data.
bool fd_data_extent(int fd, int64_t off, int64_t* data, int64_t* hole);
// Reads up to n bytes where the descriptor stands (a fifo, a pipe, a
// device: what has no offsets), waiting until n have come or the writer
// has gone. A signal ends the wait when stop says so, with what has come
// and errno EINTR. Returns the bytes read, or -1 when nothing was.
int64_t fd_read_stream(int fd, void* buf, uint64_t n, bool (*stop)());
// Writes n bytes at offset off, in blocks, retrying interrupted and
// would-block calls and falling back to 4096-byte blocks after a failure.
// Returns n, the bytes written before the kernel wrote nothing, or -1.
int64_t fd_pwrite64(int fd, const void* buf, uint64_t n, int64_t off);
// Tests: the nth write transfer from now fails with EIO (0: none), and the
// count of write transfers made.
extern int64_t g_pwrite_fail_nth;
extern uint64_t g_pwrite_calls;
// Flushes the file's data to the device. 0 or -1.
int fd_flush_data(int fd);
// A view of the file from its start, length bytes, read and written: its
// stores are the file's bytes at once (the same pages the positioned
// transfers go through). Only bytes the file holds may be touched (a page
// past its end faults). Null when the system refuses one.
void* fd_view(int fd, uint64_t length);
// Gives the view back; false when the system refused (it stays, and keeps
// the open file and the locks it holds).
bool fd_view_end(void* at, uint64_t length);

// Lock types: 0 release; 1 and 3 shared; 2 and 4 exclusive.
enum LockType : int { LOCK_RELEASE = 0, LOCK_SHARED = 1, LOCK_EXCLUSIVE = 2, LOCK_SHARED2 = 3, LOCK_EXCLUSIVE2 = 4 };
// Lock results: 0 granted or released; 33 held by another; 278 bad type;
// otherwise 256 plus the error number.
constexpr int LOCK_OK = 0;
constexpr int LOCK_BUSY = 33;
constexpr int LOCK_BAD_TYPE = 256 + 22;
// A range the descriptor does not hold (release), or one that overlaps a
// held range without being the same range (lock).
constexpr int LOCK_NOT_HELD = 256 + 37;

// The kernel primitive: one range of an open file description, never
// waiting. Ranges merge and split as the kernel does them; callers that
// need to know what they hold go through a LockTable.
int fd_lock_range(int fd, int type, int64_t offset, int64_t length);

// The ranges one descriptor holds, with their types, driving the kernel
// from it: a range is locked, changed in type and released as a whole, so
// the kernel's merging never changes what the owner believes it holds.
class LockTable {
 public:
  struct Range {
    int64_t offset;
    int64_t length;
    int type;
  };
  // Lock (type 1 to 4) or release (type 0) the range through fd. A lock
  // of a range already held changes its type; a release of a range not
  // held, or a lock overlapping a different held range, is LOCK_NOT_HELD.
  int apply(int fd, int type, int64_t offset, int64_t length);
  // The type held on exactly that range (0: none).
  int held(int64_t offset, int64_t length) const;
  const std::vector<Range>& ranges() const { return ranges_; }
  // The descriptor was closed: the kernel has let go of everything.
  void clear() { ranges_.clear(); }

 private:
  std::vector<Range> ranges_;
};

}  // namespace tv::platform
