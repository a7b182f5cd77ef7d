// Unix-domain stream sockets for the shared-variable conversations between
// interpreter processes of one user: the rendezvous folder, listeners named
// by process id, connections and the peer's user id. Every descriptor is
// non-blocking and closed on exec; sends never raise SIGPIPE. Calls give
// −errno on failure.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace tv::svsock {

// The rendezvous folder, made when absent: $XDG_RUNTIME_DIR/tarvok/sv, else
// /tmp/tarvok-<uid>/sv; each level made 0700, and the folder used only when
// it is a directory of this user that no one else may enter. "" when none.
std::string rendezvous_dir();
// The base name of this program's executable.
std::string exe_name();
// The full path of this program's executable ("" when unknown).
std::string exe_path();
// This process's id and user id.
long own_pid();
unsigned own_uid();
// A listener at the path (a stale file there is removed first).
int listen_at(const std::string& path);
// The accepted descriptor, or −errno (−EAGAIN when none waits).
int accept_peer(int fd);
// A connection to the listener at the path.
int connect_to(const std::string& path);
// The user id of the process at the other end, or −errno.
long peer_uid(int fd);
long read_some(int fd, void* p, size_t n);
long write_some(int fd, const void* p, size_t n);
int close_fd(int fd);
int remove_file(const std::string& path);
// The names in the folder that end in ".sock".
std::vector<std::string> socket_names(const std::string& dir);

}  // namespace tv::svsock
