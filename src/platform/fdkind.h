// What a descriptor is open on.
#pragma once

namespace tv::platform {

// An open descriptor of a terminal, a pipe or a socket (not a file).
bool fd_is_stream(int fd);

}  // namespace tv::platform
