// Exported servers in another process: the client's class object for a
// class registered with LocalServer32, and the server side of a process
// started with -Embedding.
#pragma once
#include <string>

#include "com/abi.h"

namespace tv::com {

// The class object of a class served by another process: a running server
// that serves many clients, else one started from the command line (with
// -Embedding added). CO_E_SERVER_EXEC_FAILURE when none can be reached;
// with no command line only a running server is asked (MK_E_UNAVAILABLE
// when none runs). A server it starts says first whether it serves; when
// it cannot (its workspace did not load), its reason is put in why.
HResult outproc_class_object(const Guid& clsid, const std::string& command, void** out, std::string* why = nullptr);

// The process serves clients of other processes: called at start-up for
// -Embedding; the session's prompt then serves calls until the last client
// has gone, and the process ends.
void embedding_start();
// A bound server program (Bind's OutOfProcessServer) at start-up: its
// classes are known by the name stored in it, whatever its ⎕WSID, and it
// is their registered server.
void local_server_program(const std::string& name);
bool embedding_server();
// A server process that cannot serve (its start-up failed, its workspace
// did not load) tells the client that started it why, before it ends.
void embedding_start_failed(const std::string& why);

}  // namespace tv::com
