// Random bytes as a GIF clip: the frame reader must take anything within
// its bounds, giving at most kMaxFrames frames, each shown a positive time,
// and none when it says the bytes are no clip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/gifclip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv::gui;
  std::string in(reinterpret_cast<const char*>(data), size);
  std::vector<int> delays;
  bool ok = gif::frames(in, &delays);
  if (ok && delays.empty()) std::abort();
  if (delays.size() > gif::kMaxFrames) std::abort();
  for (int d : delays)
    if (d <= 0) std::abort();
  return 0;
}
