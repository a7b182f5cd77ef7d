// Whole files read and written by name for the objects that keep their
// content in files (pictures, metafiles, rich text).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"
#include "platform/utf16.h"

namespace tv::gui {

// The bytes of a regular file into *out (appended); false when it cannot be
// read or holds more than `max` bytes.
template <class Bytes>
bool read_whole_file(const std::u32string& name, Bytes* out, size_t max) {
  int fd = platform::os_open_regular(utf16_of(name).c_str());
  if (fd < 0) return false;
  unsigned char buf[65536];
  for (;;) {
    long k = platform::os_read(fd, buf, sizeof buf);
    if (k <= 0) {
      platform::os_close(fd);
      return k == 0;
    }
    out->insert(out->end(), buf, buf + k);
    if (out->size() > max) {
      platform::os_close(fd);
      return false;
    }
  }
}

// The bytes as the whole file (made or emptied first); false when any
// write or the close fails.
bool write_whole_file(const std::u32string& name, const void* data, size_t n);

}  // namespace tv::gui
