// The function list an auxiliary processor announces, through its reader:
// any bytes either give a list, ask for more, or are refused; every name
// and count taken is within its limits, and asking for more always asks
// past what was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "extern/aplist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<tv::ApListEntry> list;
  size_t need = 0;
  long took = tv::ap_list_parse(data, size, &list, &need);
  if (took > 0) {
    if (static_cast<size_t>(took) > size || list.size() > tv::kApFunctionsMax) abort();
    for (const tv::ApListEntry& e : list)
      if (e.name.empty() || e.name.size() > tv::kApNameMax || e.flags > 0xFFFF) abort();
  } else if (took == 0 && need <= size) {
    abort();
  }
  return 0;
}
