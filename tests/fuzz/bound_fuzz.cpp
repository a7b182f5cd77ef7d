// Random bytes as the end of a bound program: the trailer, the directory and
// the checksum are read; a file said to be sound has every entry inside its
// resources. The same bytes made sound (a fresh trailer over them) read back
// with the entries they were given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "persist/bound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv;
  BoundFile f;
  if (bound_parse(data, size, &f) == BOUND_OK) {
    for (const BoundEntry& e : f.entries) {
      const uint8_t* p = f.bytes(e);
      if (p < data || p + e.size > data + size) std::abort();
    }
  }
  // Pieces of the input as resources behind a 16-byte "program".
  size_t program = size < 16 ? size : 16;
  std::vector<uint8_t> file(data, data + program);
  BoundWriter w(program);
  std::vector<std::pair<size_t, size_t>> given;
  for (size_t at = program; at < size;) {
    size_t n = 1 + data[at] % 64;
    if (n > size - at) n = size - at;
    w.add(static_cast<uint32_t>(data[at]), static_cast<uint32_t>(given.size() + 1), data + at, n);
    given.emplace_back(at, n);
    at += n;
  }
  file.insert(file.end(), w.pending().begin(), w.pending().end());
  uint32_t crc = bound_crc_update(bound_crc_begin(), file.data() + program, file.size() - program);
  std::vector<uint8_t> tail = w.finish(crc);
  file.insert(file.end(), tail.begin(), tail.end());
  BoundFile g;
  if (bound_parse(file.data(), file.size(), &g) != BOUND_OK || g.entries.size() != given.size()) std::abort();
  for (size_t i = 0; i < given.size(); ++i)
    if (g.entries[i].size != given[i].second || g.bytes(g.entries[i])[0] != data[given[i].first]) std::abort();
  return 0;
}
