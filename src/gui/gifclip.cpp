#include "gui/gifclip.h"

namespace tv::gui::gif {

namespace {

// Past a run of sub-blocks (a size byte, that many bytes, until a size 0);
// false when the bytes end first.
bool skip_sub_blocks(const std::string& b, size_t* at) {
  while (*at < b.size()) {
    size_t n = static_cast<unsigned char>(b[*at]);
    ++*at;
    if (n == 0) return true;
    *at += n;
  }
  return false;
}

}  // namespace

bool frames(const std::string& b, std::vector<int>* delays_ms) {
  delays_ms->clear();
  if (b.size() < 13 || (b.compare(0, 6, "GIF87a") != 0 && b.compare(0, 6, "GIF89a") != 0)) return false;
  size_t at = 13;
  auto table = [](unsigned char packed) { return packed & 0x80 ? size_t{3} << ((packed & 7) + 1) : size_t{0}; };
  at += table(static_cast<unsigned char>(b[10]));
  int delay_cs = 0;
  while (at < b.size() && delays_ms->size() < kMaxFrames) {
    unsigned char kind = static_cast<unsigned char>(b[at++]);
    if (kind == 0x3B) break;  // the trailer
    if (kind == 0x21) {       // an extension: its label, then sub-blocks
      if (at >= b.size()) break;
      unsigned char label = static_cast<unsigned char>(b[at++]);
      // A graphic control extension: the next frame's delay (centiseconds).
      if (label == 0xF9 && at + 4 < b.size() && static_cast<unsigned char>(b[at]) >= 3)
        delay_cs = static_cast<unsigned char>(b[at + 2]) | static_cast<unsigned char>(b[at + 3]) << 8;
      if (!skip_sub_blocks(b, &at)) break;
      continue;
    }
    if (kind != 0x2C || at + 9 > b.size()) break;  // no image: the clip ends here
    unsigned char packed = static_cast<unsigned char>(b[at + 8]);
    at += 9 + table(packed) + 1;  // descriptor, local colours, code size
    if (at > b.size() || !skip_sub_blocks(b, &at)) break;
    delays_ms->push_back(delay_cs < 2 ? 100 : delay_cs * 10);
    delay_cs = 0;
  }
  return !delays_ms->empty();
}

}  // namespace tv::gui::gif
