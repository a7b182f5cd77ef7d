// Whole files seen read-only in memory, and files written beside their
// target and renamed over it once complete.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tv::platform {

// A read-only private mapping of a whole regular file (empty when the file
// is empty). open() fails on a missing file, a folder, a fifo or a device.
class FileView {
 public:
  FileView() = default;
  ~FileView() { close(); }
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;
  bool open(const char* path);
  void close();
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

// Whether an ELF program file carries bytes after its own end (the end of
// its section header table, or of its last segment when that lies
// further): a cheap look at a program's own file at every start-up (two
// reads, no mapping). False for a file that is no 64-bit ELF.
bool program_has_appended(const char* path);

// A new, empty file in target's folder ("target.XXXXXX", made by mkstemp,
// mode 0600): its descriptor (close-on-exec), or -1. *name gets its path.
int temp_file_beside(const std::string& target, std::string* name);
// Writes all n bytes (retrying short writes); false on failure.
bool write_all(int fd, const void* data, size_t n);
// The descriptor's size, or -1.
int64_t fd_size(int fd);


}  // namespace tv::platform
