// A core file of the running interpreter that a debugger reads (`gdb
// tarvok core`), for the CoreDump method: an ELF core of a copy of the
// process. The copy (fork) holds the memory as it was at the call and writes
// it while the interpreter goes on; only the calling thread is in it, with
// its registers as they were at the call.
#pragma once

namespace tv::platform {

struct CoreDump {
  int pid = -1;       // the copy writing it
  char temp[4104]{};  // the new file it writes, beside the target
};

// Starts the copy writing the core of this process into a new file beside
// path (owner read and write only). False when the file or the copy could
// not be made (or the processor has no core form here).
bool core_dump_start(const char* path, CoreDump* d);

// After the copy has ended with status (process_reap's): gives the file the
// name path when the copy wrote it whole and no file has that name (never
// replacing one, never through a link); the file goes otherwise. Whether
// path is the core now.
bool core_dump_finish(const char* path, CoreDump* d, int status);

}  // namespace tv::platform
