// Raw file descriptors for the native files and the mapped arrays.
#include "platform/nfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/sys.h"

namespace tv::platform {

// An error number set here makes one nf_unlink or nf_rename call fail with it, without touching
// the file; that call resets it to 0.
int g_nf_unlink_fail = 0;
int g_nf_rename_fail = 0;

int nf_open(const char* name, int access, bool create) {
  int flags = O_CLOEXEC | (access == NF_READ ? O_RDONLY : access == NF_WRITE ? O_WRONLY : O_RDWR);
  if (create) flags |= O_CREAT | O_EXCL;
  int fd;
  // A signal can interrupt a slow open, so EINTR starts it again; other errors go to the caller.
  do fd = sys().open(name, flags, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Called once, even on EINTR: Linux has released the descriptor by then, and a second close could
// hit a number already reused.
int nf_close(int fd) { return sys().close(fd); }

bool nf_is_regular(int fd) {
  struct stat st;
  return sys().fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The two numbers together tell whether two descriptors are the same file, whatever names they
// were opened by.
bool nf_identity(int fd, uint64_t* dev, uint64_t* ino) {
  struct stat st;
  if (sys().fstat(fd, &st) != 0) return false;
  *dev = static_cast<uint64_t>(st.st_dev);
  *ino = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool nf_names_regular(const char* name) {
  struct stat st;
  return sys().stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

int nf_unlink(const char* name) {
  if (int e = g_nf_unlink_fail) {
    g_nf_unlink_fail = 0;
    errno = e;
    return -1;
  }
  return sys().unlink(name);
}

int nf_rename(const char* from, const char* to) {
  if (int e = g_nf_rename_fail) {
    g_nf_rename_fail = 0;
    errno = e;
    return -1;
  }
  // A file already of the new name is kept: the rename fails with EEXIST
  // rather than replace it.
  if (sys().renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // Only these two errors lead to the fallback; EEXIST and the others are returned as they are.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the no-replace rename.
  struct stat st;
  // lstat doesn't follow links, so a dangling link under the new name counts as an existing file
  // too.
  if (sys().lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return sys().rename(from, to);
}

// addr and offset must be page multiples. MAP_FIXED gives exactly addr or fails, so the comparison
// is the whole error check.
bool nf_map_at(void* addr, int fd, uint64_t offset, uint64_t length, bool shared) {
  void* p = sys().mmap(addr, length, PROT_READ | PROT_WRITE, (shared ? MAP_SHARED : MAP_PRIVATE) | MAP_FIXED,
                   fd, static_cast<off_t>(offset));
  return p == addr;
}

bool nf_anon_at(void* addr, uint64_t length) {
  void* p = sys().mmap(addr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  return p == addr;
}

// Maps over the range instead of calling munmap, which would leave a hole that another mapping
// could take.
void nf_unmap_to_reserved(void* addr, uint64_t length) {
  sys().mmap(addr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
}

int nf_msync(void* addr, uint64_t length) { return sys().msync(addr, length, MS_SYNC); }

}  // namespace tv::platform
