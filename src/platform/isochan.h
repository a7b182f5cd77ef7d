// Stream channels between an interpreter and its isolate processes: the
// socket pair's descriptors, loopback listening and connecting, reads that
// never block and writes that finish, and the child's tie to its parent.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tv::platform {

// Reads what is there (at most n bytes) without blocking: the count, 0 at
// the end of the stream, -1 when nothing is there yet, -2 on an error.
long chan_read_some(int fd, void* buf, size_t n);
// Writes all n bytes (waiting while the peer's buffer is full); false when
// the peer has gone. Never raises SIGPIPE.
bool chan_write_all(int fd, const void* buf, size_t n);
// A copy of fd numbered min or above, close-on-exec (-1 on failure).
int chan_dup_above(int fd, int min);
void chan_close(int fd);
// Makes fd's reads non-blocking (writes then wait in chan_write_all).
bool chan_nonblocking(int fd);

// A TCP listening socket on host (an IPv4 address or "localhost"; anything
// but a loopback address is refused unless allow_remote) at port (0: any);
// *bound receives the port. -1 on failure.
int chan_listen(const std::string& host, int port, bool allow_remote, int* bound);
// Waits for one connection on a listening socket; its descriptor
// (close-on-exec), -1 on failure. *loopback tells whether the peer is on
// this machine's loopback.
int chan_accept(int listener, bool* loopback);
// Connects to host:port (an IPv4 address or "localhost"); -1 on failure.
int chan_connect(const std::string& host, int port);

// In a child: ends this process when its parent ends, and at once when the
// parent has already gone.
void chan_die_with_parent();

}  // namespace tv::platform

namespace tv::platform {
// Removes a variable from this process's environment (what it starts does
// not inherit it).
void chan_env_clear(const char* name);
// The first `cap` bytes of a file; false when it cannot be read.
bool chan_read_small_file(const std::string& path, std::string* out, size_t cap = 4096);
}  // namespace tv::platform
