// Descriptors and channels: the byte routines that serve both the
// descriptors of the run-time (−1 to 512) and the channels to auxiliary
// processors (513 and above). A channel is one end of a connected pair of
// stream sockets, non-blocking, named through a table so that its number
// never collides with a descriptor. Waits go through the event loop, and a
// peer that has gone is an error of the call (EPIPE), never a signal.
#pragma once
#include <cstddef>
#include <cstdint>

#include "extern/hostwait.h"

namespace tv {

constexpr int kChannelFirst = 513;

// A channel on the socket (taken over); -1 when the table is full (the
// socket is then closed).
int channel_open(int socket_fd);
bool channel_live(int d);
// The socket of a channel (-1 for anything else).
int channel_socket(int d);

// One read of at most n bytes (a channel reads what has arrived, waiting
// for the first byte): the bytes moved, 0 at the end, -1 with errno set.
long fd_read(int d, void* buf, size_t n);
// All n bytes, waiting for room through the event loop: n, or -1 with
// errno set (EINTR when an interrupt ended the wait; the interrupt stays).
long fd_write(int d, const void* buf, size_t n);
// Descriptors only: the new offset, or -1 (always for a channel).
int64_t fd_seek(int d, int64_t offset, int origin);
// Closes a descriptor or a channel; a negative one is EBADF.
int fd_close(int d);
// A channel's unread bytes (what has arrived); -1 for a descriptor.
long fd_available(int d);
// Until d has something to read (or its end), or an interrupt.
FdWait fd_wait_readable(int d, int64_t deadline_ns);

}  // namespace tv
