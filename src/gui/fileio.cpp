// Whole files by name.
#include "gui/fileio.h"

namespace tv::gui {

// Writes a buffer to a named file, looping because one os_write may take fewer bytes than it was
// given.
bool write_whole_file(const std::u32string& name, const void* data, size_t n) {
  int fd = platform::os_open(utf16_of(name).c_str(), platform::FO_WRONLY | platform::FO_CREAT | platform::FO_TRUNC, 0666);
  if (fd < 0) return false;
  const char* p = static_cast<const char*>(data);
  for (size_t at = 0; at < n;) {
    long k = platform::os_write(fd, p + at, n - at);
    if (k <= 0) {
      platform::os_close(fd);
      return false;
    }
    at += static_cast<size_t>(k);
  }
  // A close can report a delayed write error, so its result counts.
  return platform::os_close(fd) == 0;
}

}  // namespace tv::gui
