/*
 * Moves bytes between descriptors and memory, and handles file length, mapping, flushing and range
 * locks, with the system reached through sys(). Transfers loop over blocks of at most
 * IO_BLOCK_SIZE, so a short count from the system is continued rather than returned at once. The
 * positioned calls leave the descriptor's file position alone, while the stream read and the
 * extent search move it. LockTable sits on top of fd_lock_range and records a range only after the
 * kernel has granted it.
 */
#include "platform/blockio.h"

#include "platform/sys.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sys.h"

namespace tv::platform {

int64_t fd_size64(int fd) {
  struct stat st;
  if (sys().fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int fd_set_length64(int fd, int64_t size) {
  if (size < 0) {
    errno = EINVAL;
    return -1;
  }
  int r;
  do r = sys().ftruncate(fd, size);
  while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : -1;
}

// A result below n means end of file or an error after some bytes; -1 comes back only when nothing
// was read.
int64_t fd_pread64(int fd, void* buf, uint64_t n, int64_t off) {
  auto* p = static_cast<char*>(buf);
  uint64_t done = 0;
  while (done < n) {
    size_t want = n - done < IO_BLOCK_SIZE ? static_cast<size_t>(n - done) : IO_BLOCK_SIZE;
    ssize_t r = sys().pread(fd, p + done, want, off + static_cast<int64_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return done ? static_cast<int64_t>(done) : -1;
    }
    if (r == 0) break;
    done += static_cast<uint64_t>(r);
  }
  return static_cast<int64_t>(done);
}

bool fd_data_extent(int fd, int64_t off, int64_t* data, int64_t* hole) {
  off_t d = sys().lseek(fd, off, SEEK_DATA);
  if (d < 0) {
    // ENXIO means no data at or after off, and the outputs stay unset. Any other failure reports
    // everything from off as data, so a caller reads more than needed but skips nothing.
    if (errno == ENXIO) return false;
    *data = off;
    *hole = INT64_MAX;
    return true;
  }
  off_t h = sys().lseek(fd, d, SEEK_HOLE);
  *data = d;
  *hole = h < 0 ? INT64_MAX : h;
  return true;
}

int64_t fd_read_stream(int fd, void* buf, uint64_t n, bool (*stop)()) {
  auto* p = static_cast<char*>(buf);
  uint64_t done = 0;
  while (done < n) {
    size_t want = n - done < IO_BLOCK_SIZE ? static_cast<size_t>(n - done) : IO_BLOCK_SIZE;
    ssize_t r = sys().read(fd, p + done, want);
    if (r < 0) {
      // stop is asked only after a signal broke the read; a null stop means always retry.
      if (errno == EINTR && !(stop && stop())) continue;
      int e = errno;
      if (done) errno = e;
      return done ? static_cast<int64_t>(done) : -1;
    }
    if (r == 0) break;
    done += static_cast<uint64_t>(r);
  }
  return static_cast<int64_t>(done);
}

int64_t g_pwrite_fail_nth = 0;
uint64_t g_pwrite_calls = 0;

namespace {
ssize_t pwrite_once(int fd, const void* p, size_t n, int64_t off) {
  ++g_pwrite_calls;
  // Counts down to one simulated failure: set to 3, two calls pass, the third gives EIO, and the
  // counter rests at 0, which is off.
  if (g_pwrite_fail_nth > 0 && --g_pwrite_fail_nth == 0) {
    errno = EIO;
    return -1;
  }
  return sys().pwrite(fd, p, n, off);
}
}  // namespace

int64_t fd_pwrite64(int fd, const void* buf, uint64_t n, int64_t off) {
  const auto* p = static_cast<const char*>(buf);
  uint64_t done = 0;
  size_t block = IO_BLOCK_SIZE;
  while (done < n) {
    size_t want = n - done < block ? static_cast<size_t>(n - done) : block;
    ssize_t r = pwrite_once(fd, p + done, want, off + static_cast<int64_t>(done));
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      // A failed large block is tried again from the same offset in 4096-byte pieces, and the rest
      // of this call stays at that size. Only a failure at the small size gives -1, even if
      // earlier blocks were written.
      if (block > 4096) {
        block = 4096;
        continue;
      }
      return -1;
    }
    if (r == 0) break;
    done += static_cast<uint64_t>(r);
  }
  return static_cast<int64_t>(done);
}

// The mapping is shared, so stores through it reach the file; null means failure.
void* fd_view(int fd, uint64_t length) {
  void* p = sys().mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool fd_view_end(void* at, uint64_t length) { return !at || sys().munmap(at, length) == 0; }

int fd_flush_data(int fd) {
  int r;
  do r = sys().fdatasync(fd);
  while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : -1;
}

int fd_lock_range(int fd, int type, int64_t offset, int64_t length) {
  if (type < 0 || type > 4) return LOCK_BAD_TYPE;
  struct flock fl{};
  fl.l_type = type == 0 ? F_UNLCK : (type == 1 || type == 3) ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  fl.l_pid = 0;
  // The lock belongs to the open file description, not the process, and the call does not wait: a
  // conflict gives LOCK_BUSY. Such locks require l_pid to be 0.
  if (sys().fcntl(fd, F_OFD_SETLK, reinterpret_cast<long>(&fl)) == 0) return LOCK_OK;
  if (errno == EAGAIN || errno == EACCES) return LOCK_BUSY;
  return 256 + errno;
}

int LockTable::held(int64_t offset, int64_t length) const {
  for (const Range& r : ranges_)
    if (r.offset == offset && r.length == length) return r.type;
  return 0;
}

int LockTable::apply(int fd, int type, int64_t offset, int64_t length) {
  if (type < 0 || type > 4) return LOCK_BAD_TYPE;
  size_t i = 0;
  for (; i < ranges_.size(); ++i)
    if (ranges_[i].offset == offset && ranges_[i].length == length) break;
  const bool found = i < ranges_.size();
  if (type == 0) {
    if (!found) return LOCK_NOT_HELD;
    int r = fd_lock_range(fd, 0, offset, length);
    // The entry goes only once the kernel has released the range, so a failed unlock stays
    // recorded.
    if (r == LOCK_OK) ranges_.erase(ranges_.begin() + static_cast<ptrdiff_t>(i));
    return r;
  }
  if (!found) {
    // A lock that overlaps another held range would merge with it in the
    // kernel: refused, so the table stays what the kernel holds.
    for (const Range& r : ranges_) {
      // Ends are exclusive: with 0 to 10 held, a request at offset 10 passes, one at offset 9 is
      // refused.
      bool overlap = offset < r.offset + r.length && r.offset < offset + length;
      if (overlap) return LOCK_NOT_HELD;
    }
  }
  int r = fd_lock_range(fd, type, offset, length);
  if (r != LOCK_OK) return r;
  // An exact match changes type in place, so a range has one entry.
  if (found) ranges_[i].type = type;
  else ranges_.push_back({offset, length, type});
  return LOCK_OK;
}

}  // namespace tv::platform
