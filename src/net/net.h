// TCPSocket objects: GUI objects of type 64 that own one IPv4 socket,
// served by the event loop (one watcher per socket), with name look-ups on
// resolver threads that post their replies to the loop.
#pragma once

namespace tv::net {

// Registers the TCPSocket type with the GUI core and the loop's hooks.
void net_install();

}  // namespace tv::net
