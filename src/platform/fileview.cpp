/*
 * Maps regular files for reading, tells whether an ELF program carries bytes past its own end, and
 * offers helpers for building a new file through a descriptor. FileView::open drops the earlier
 * mapping first, so pointers into it end there. close unmaps only when mapped_ is set and leaves
 * the view empty, so it can be called repeatedly.
 */
#include "platform/fileview.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sys.h"

namespace tv::platform {

bool FileView::open(const char* path) {
  close();
  int fd = sys().open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) return false;
  struct stat st {};
  if (sys().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    sys().close(fd);
    return false;
  }
  size_ = static_cast<size_t>(st.st_size);
  // mmap refuses a length of 0, so an empty file opens successfully with no mapping and data_
  // null.
  if (size_ == 0) {
    sys().close(fd);
    return true;
  }
  void* m = sys().mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping outlives the descriptor, which is therefore closed here whether mmap worked or
  // not.
  sys().close(fd);
  if (m == MAP_FAILED) {
    size_ = 0;
    return false;
  }
  data_ = static_cast<const uint8_t*>(m);
  mapped_ = true;
  return true;
}

void FileView::close() {
  if (mapped_) sys().munmap(const_cast<uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

bool program_has_appended(const char* path) {
  int fd = sys().open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) return false;
  struct stat st {};
  Elf64_Ehdr h{};
  bool more = false;
  if (sys().fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && sys().pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) &&
      std::memcmp(h.e_ident, ELFMAG, SELFMAG) == 0 && h.e_ident[EI_CLASS] == ELFCLASS64) {
    // end becomes the highest file offset the headers account for: a section table at 5000 with 10
    // entries of 64 bytes gives 5640, and a segment reaching further raises it.
    uint64_t end = h.e_shoff + uint64_t{h.e_shnum} * h.e_shentsize;
    // The program headers' file ranges too (a file without sections), read
    // in one go.
    Elf64_Phdr ph[64];
    size_t count = h.e_phentsize == sizeof(Elf64_Phdr) ? (h.e_phnum < 64 ? h.e_phnum : 64) : 0;
    ssize_t got = count ? sys().pread(fd, ph, count * sizeof ph[0], static_cast<off_t>(h.e_phoff)) : 0;
    for (size_t i = 0; got > 0 && i < static_cast<size_t>(got) / sizeof ph[0]; ++i)
      if (ph[i].p_offset + ph[i].p_filesz > end) end = ph[i].p_offset + ph[i].p_filesz;
    more = static_cast<uint64_t>(st.st_size) > end;
  }
  sys().close(fd);
  return more;
}

int temp_file_beside(const std::string& target, std::string* name) {
  std::vector<char> t(target.begin(), target.end());
  // mkostemp replaces the six X in place, hence the writable copy with its own terminator.
  for (char c : std::string(".XXXXXX")) t.push_back(c);
  t.push_back(0);
  int fd = sys().mkostemp(t.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  *name = t.data();
  return fd;
}

bool write_all(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n) {
    ssize_t w = sys().write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    // A result of 0 is a failure, or the loop might never end.
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int64_t fd_size(int fd) {
  struct stat st {};
  return sys().fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}


}  // namespace tv::platform
