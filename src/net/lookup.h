// Name look-ups of the TCPSocket objects: host names (getaddrinfo, IPv4)
// and service names run on two resolver threads, which post their replies
// to the event loop; the replies are served with the sockets.
#pragma once
#include <cstdint>

namespace tv::net {

// Start the look-ups the object's given names ask for.
void start_lookups(uint32_t h);
// A running look-up is forgotten: its late reply names no object.
void cancel_lookup(uint64_t& task);
// Serve the replies that have arrived.
void serve_replies();
void lookups_install();

}  // namespace tv::net
