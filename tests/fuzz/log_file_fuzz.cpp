// Log files (.TLF) through their reader with a small budget: refused or
// read, never a crash; what is read writes back and reads again the same,
// and goes into a screen session's log line by line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "session/screensession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::u32string> lines;
  log_file_read_bytes(bytes, 16384, &lines);
  uint64_t cost = 0;
  for (const std::u32string& l : lines) cost += 60 + 4 * l.size();
  if (cost > 16384) std::abort();
  std::vector<std::u32string> again;
  if (!log_file_read_bytes(log_file_bytes(lines), 1u << 30, &again) || again != lines) std::abort();
  ScreenLog log(16384);
  log.load(lines);
  for (const std::u32string& l : lines) {
    for (char32_t c : l) log.output(c);
    log.output(13);
  }
  (void)log.newest_first();
  return 0;
}
