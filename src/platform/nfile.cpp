// Raw file descriptors for the native files and the mapped arrays.
#include "platform/nfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tv::platform {

int g_nf_unlink_fail = 0;
int g_nf_rename_fail = 0;

int nf_open(const char* name, int access, bool create) {
  int flags = O_CLOEXEC | (access == NF_READ ? O_RDONLY : access == NF_WRITE ? O_WRONLY : O_RDWR);
  if (create) flags |= O_CREAT | O_EXCL;
  int fd;
  do fd = ::open(name, flags, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int nf_close(int fd) { return ::close(fd); }

bool nf_is_regular(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int64_t nf_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t nf_seek(int fd, int64_t offset) { return ::lseek(fd, offset, SEEK_SET); }

namespace {

template <class Io, class Ptr>
int64_t transfer(Io io, int fd, Ptr p, uint64_t n) {
  uint64_t done = 0;
  while (done < n) {
    uint64_t want = n - done;
    if (want > (1u << 30)) want = 1u << 30;
    ssize_t k = io(fd, p + done, want);
    if (k < 0) {
      if (errno == EINTR) continue;
      return done ? static_cast<int64_t>(done) : -1;
    }
    if (k == 0) break;
    done += static_cast<uint64_t>(k);
  }
  return static_cast<int64_t>(done);
}

}  // namespace

int64_t nf_read(int fd, void* dst, uint64_t n) {
  return transfer([](int f, char* p, size_t k) { return ::read(f, p, k); }, fd,
                  static_cast<char*>(dst), n);
}

int64_t nf_write(int fd, const void* src, uint64_t n) {
  return transfer([](int f, const char* p, size_t k) { return ::write(f, p, k); }, fd,
                  static_cast<const char*>(src), n);
}

int nf_set_length(int fd, int64_t size) { return ::ftruncate(fd, size); }
int nf_sync(int fd) { return ::fsync(fd); }

int nf_lock(int fd, int type, uint64_t offset, uint64_t length) {
  if (type < 0 || type > 4) return 278;
  struct flock fl {};
  fl.l_type = static_cast<short>(type == 0 ? F_UNLCK : (type == 1 || type == 3) ? F_RDLCK : F_WRLCK);
  fl.l_whence = SEEK_SET;
  // Ranges reaching past the largest offset run to the end of all offsets.
  constexpr uint64_t kMax = 0x7FFFFFFFFFFFFFFFull;
  if (offset > kMax) offset = kMax;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = length > kMax - offset ? 0 : static_cast<off_t>(length);
  if (::fcntl(fd, F_SETLK, &fl) == 0) return 0;
  if (errno == EACCES || errno == EAGAIN) return 33;
  return 256 + errno;
}

int nf_unlink(const char* name) {
  if (int e = g_nf_unlink_fail) {
    g_nf_unlink_fail = 0;
    errno = e;
    return -1;
  }
  return ::unlink(name);
}

int nf_rename(const char* from, const char* to) {
  if (int e = g_nf_rename_fail) {
    g_nf_rename_fail = 0;
    errno = e;
    return -1;
  }
  return ::rename(from, to);
}

bool nf_map_at(void* addr, int fd, uint64_t offset, uint64_t length, bool shared) {
  void* p = ::mmap(addr, length, PROT_READ | PROT_WRITE, (shared ? MAP_SHARED : MAP_PRIVATE) | MAP_FIXED,
                   fd, static_cast<off_t>(offset));
  return p == addr;
}

bool nf_anon_at(void* addr, uint64_t length) {
  void* p = ::mmap(addr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  return p == addr;
}

void nf_unmap_to_reserved(void* addr, uint64_t length) {
  ::mmap(addr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
}

int nf_msync(void* addr, uint64_t length) { return ::msync(addr, length, MS_SYNC); }

}  // namespace tv::platform
