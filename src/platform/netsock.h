// IPv4 sockets for the TCPSocket objects: thin calls that give −errno on
// failure. Every socket is non-blocking and closed on exec; sends never
// raise SIGPIPE. Addresses and ports are in network byte order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tv::netsock {

// A stream (udp false) or datagram socket: its descriptor, or −errno.
int open_socket(bool udp);
int close_socket(int fd);
// Listeners reuse an address still in TIME_WAIT.
int bind_to(int fd, uint32_t addr, uint16_t port, bool reuse);
int listen_on(int fd, int backlog);
// The accepted descriptor (non-blocking, closed on exec) and the peer.
int accept_from(int fd, uint32_t* addr, uint16_t* port);
// 0 when connected at once, −EINPROGRESS while it goes on, or −errno.
int connect_to(int fd, uint32_t addr, uint16_t port);
// SO_ERROR of a socket (a pending connection's outcome), as a positive errno.
int pending_error(int fd);
// Is the socket a listening one (SO_ACCEPTCONN): 1, 0, or −errno.
int is_listening(int fd);
int socket_type(int fd);  // SOCK_STREAM 1, SOCK_DGRAM 2, or −errno
int keep_alive(int fd);
// Bytes written or −errno; addr 0 sends on a connected socket.
long send_to(int fd, const void* p, size_t n, uint32_t addr, uint16_t port, bool udp);
// Bytes read (0 at the end of a stream) or −errno; the sender when asked.
long recv_from(int fd, void* p, size_t n, uint32_t* addr, uint16_t* port);
// One waiting urgent byte read and dropped.
long drop_urgent(int fd);
// Is the end of the stream all that waits: 1, 0 when data or nothing waits, −errno.
int at_end(int fd);
long bytes_waiting(int fd);
int shutdown_send(int fd);
int local_name(int fd, uint32_t* addr, uint16_t* port);
int peer_name(int fd, uint32_t* addr, uint16_t* port);

// Dotted text of an address.
std::string dotted(uint32_t addr);
// A dotted address as inet_addr reads it; false when it is none.
bool parse_dotted(const std::string& text, uint32_t* addr);

// Blocking look-ups (for resolver threads): 0 or an error number.
int lookup_host(const std::string& name, uint32_t* addr);
int lookup_service(const std::string& name, bool udp, uint16_t* port);
// The first up, non-loopback IPv4 interface's address, else 0.
uint32_t first_interface_addr();
// The host's name resolved, else 0.
uint32_t host_name_addr();

}  // namespace tv::netsock
