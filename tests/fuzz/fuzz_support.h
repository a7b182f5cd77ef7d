// What the in-process fuzz targets share: the interpreter's layers set up
// once, and a scratch file of the process's own for targets whose bytes are
// read as a file.
#pragma once
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/install.h"
#include "host/syserror.h"
#include "ws/arena.h"

namespace tv::fuzz {

// The layers installed over a workspace of maxws bytes; no system error is
// trapped, so a fault reaches the fuzzer. Once per process.
inline void interpreter_once(uint64_t maxws = 16ull << 20) {
  static bool ready = false;
  if (ready) return;
  g_maxws = maxws;
  install_subsystems();
  g_syserror_trapped = 0;
  ready = true;
}

// "tarvok_STEM_PID.EXT" in TMPDIR (or /tmp).
inline std::string temp_path(const char* stem, const char* ext) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/tarvok_" + stem + "_" + std::to_string(getpid()) + "." + ext;
}

inline bool write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace tv::fuzz
