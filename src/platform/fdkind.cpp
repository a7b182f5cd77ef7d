/*
 * Sorts a descriptor by its fstat mode; a negative or unopened one is no stream.
 */
#include "platform/fdkind.h"

#include <sys/stat.h>

#include "platform/sys.h"

namespace tv::platform {

bool fd_is_stream(int fd) {
  struct stat st {};
  if (fd < 0 || sys().fstat(fd, &st) != 0) return false;
  return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

}  // namespace tv::platform
